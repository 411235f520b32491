# tornix-sim's own interface: keys, link, control commands and their errors, and its stop.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin sim

config=$(make_config register.ini)
make_config hy.ini >/dev/null
: >"$T/plain"

"$TORNIX_SIM" --help >"$T/help" 2>&1
expect_eq "--help status" 0 $?
expect_eq "--help first line" "Usage:" "$(head -n 1 "$T/help")"
grep -q -- '--control PATH' "$T/help" || fail "--help does not tell of --control"

# Each row: status | first line of standard error | arguments, split at blanks; @T@ is the
# scratch folder, put in after the split, since its path may hold a blank.
while IFS='|' read -r -u 3 status message words; do
    read -r -a args <<<"$words"
    args=("${args[@]//@T@/$T}")
    "$TORNIX_SIM" "${args[@]}" >"$T/run.out" 2>"$T/run.err" </dev/null
    expect_eq "status of tornix-sim ${args[*]}" "$status" "$?"
    expect_eq "message of tornix-sim ${args[*]}" "$message" "$(head -n 1 "$T/run.err")"
    expect_eq "output of tornix-sim ${args[*]}" "" "$(cat "$T/run.out")"
done 3<<ROWS
2|tornix-sim: one configuration file is needed; type 'tornix-sim -h' for help|
1|tornix-sim: two files give slave 7|@T@/register.ini @T@/register.ini
1|File not found: $T/none.ini|@T@/register.ini @T@/none.ini
2|tornix-sim: acceleration must be a number of rpm per second: -5|--accel -5 @T@/register.ini
1|File not found: $T/none.ini|@T@/none.ini
1|tornix-sim: no such parameter: nothing|--set nothing=1 @T@/register.ini
1|tornix-sim: a value from 0 to 65535 expected: fault-code=65536|--set fault-code=65536 @T@/register.ini
1|tornix-sim: NAME=VALUE expected: fault-code|--set fault-code @T@/register.ini
1|tornix-sim: $T/plain exists and is not a symlink|--link @T@/plain @T@/register.ini
1|tornix-sim: --model huanyang-h100: slave 1 gives Protocol=HY|--model huanyang-h100 @T@/hy.ini
ROWS
# An unknown model: the list names every model, this one's among them.
"$TORNIX_SIM" --model frob "$config" >"$T/run.out" 2>"$T/run.err" </dev/null
expect_eq "status of an unknown model" 2 $?
grep -q '^tornix-sim: no model frob; the models: .*automationdirect-gs2, .*hitachi-wj200, ' \
    "$T/run.err" || fail "unknown model: $(cat "$T/run.err")"
grep -q -- '--model NAME' "$T/help" || fail "--help does not tell of --model"
expect_eq "a file in the way of the link" "" "$(cat "$T/plain")"

# A stale link is taken over, and goes at the stop.
ln -s /nonexistent "$LINK"
sim_start "$config"
expect_eq "link target" "$(sed -n 's/^device //p' "$SIM_LOG")" "$(readlink "$LINK")"
expect_eq "first lines" "device $(readlink "$LINK")
link $LINK
serving slave 7" "$(head -n 3 "$SIM_LOG")"

sim_send status
wait_sim_log '^status '
expect_eq "status line" "status run=stop command=0 rpm=0 speed-word=0x0000 fault-resets=0 requests-per-pass=0" \
    "$(grep '^status ' "$SIM_LOG")"
sim_send accel 250
wait_sim_log '^accel 250$'

# Commands that are refused say so on standard error, and the sim goes on.
while IFS='|' read -r -u 3 command message; do
    : >"$SIM_ERR"
    sim_send "$command"
    wait_until 2 test -s "$SIM_ERR" || fail "nothing said about '$command'"
    expect_eq "answer to '$command'" "$message" "$(cat "$SIM_ERR")"
done 3<<'ROWS'
frob|tornix-sim: unknown command: frob
unit 7 status|tornix-sim: unknown command: unit 7 status
set nothing=1|tornix-sim: no such parameter: nothing
set reg:0x10000=1|tornix-sim: an address from 0 to 0xFFFF expected: reg:0x10000=1
accel fast|tornix-sim: acceleration must be a number of rpm per second: fast
ROWS
sim_send set torque 12
wait_sim_log '^set torque = '
expect_eq "set with a space" "set torque = 12" "$(grep '^set torque' "$SIM_LOG")"
sim_stop
expect_eq "last line" closing "$(tail -n 1 "$SIM_LOG")"

# Commands on standard input, which may end while the sim goes on; SIGINT stops it too.
mkfifo "$T/stdin"
"$TORNIX_SIM" --control - "$config" <"$T/stdin" >"$SIM_LOG" 2>>"$SIM_ERR" &
SIM_PID=$!
exec 4>"$T/stdin"
echo status >&4
exec 4>&-
wait_sim_log '^status run=stop '
wait_until 0.3 sim_gone && fail "tornix-sim ended with its standard input"
kill -INT "$SIM_PID"
wait_until 5 sim_gone || fail "tornix-sim did not stop on SIGINT"
SIM_PID=
expect_eq "last line after SIGINT" closing "$(tail -n 1 "$SIM_LOG")"
