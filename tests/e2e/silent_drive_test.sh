# Two drives on one line, one of them silent: the other keeps its pace (its pass rate within
# 10 % of its rate alone on the line), the silent one is asked about once per ConnectionDelay
# with its pins as on a closed line, and once it answers again it gets the current command, a
# stop, before it counts as connected.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin silent-drive

C1=$COMP
C2=${COMP}b
# A ConnectionDelay long against one short ask, so that the silent drive's share of the line
# is small next to the margin: about 75 ms of every 3 s.
DELAY_MS=3000
first=$(make_config register.ini RS485.ConnectionDelay=$DELAY_MS)
cp "$first" "$T/first.ini"
first=$T/first.ini
sed -e "s/^ComponentName=.*/ComponentName=$C2/" -e 's/^SlaveAddress=7$/SlaveAddress=8/' \
    "$first" >"$T/second.ini"
second=$T/second.ini

get2()
{
    halcmd getp "$C2.$1"
}
pin2_is()
{
    [ "$(get2 "$1")" = "$2" ]
}
wait_for_pin2()
{
    wait_until "${3:-10}" pin2_is "$1" "$2" || fail "$C2.$1 is '$(get2 "$1")', never '$2'"
}
# unit_says ADDRESS COMMAND WORD: the rest of the sim's next line "unit ADDRESS: WORD ...".
unit_says()
{
    local before
    before=$(sim_log_count "^unit $1: $3 ")
    sim_send "unit $1 $2"
    wait_until 5 sim_log_count_above "^unit $1: $3 " "$before" || fail "no $3 of unit $1"
    grep -E "^unit $1: $3 " "$SIM_LOG" | tail -n 1 | sed "s/^unit $1: $3 //"
}
run_of()
{
    unit_says "$1" status status | sed -e 's/^run=\([a-z]*\) command=\([0-9]*\).*/\1 \2/'
}
run_is()
{
    [ "$(run_of "$1")" = "$2" ]
}
# rate_of UNIT SECONDS: the requests the sim answered that unit a second, over SECONDS.
rate_of()
{
    local n0 n1 t0 t1
    t0=$(now_ms)
    n0=$(unit_says "$1" requests requests)
    sleep "$2"
    t1=$(now_ms)
    n1=$(unit_says "$1" requests requests)
    echo $(((n1 - n0) * 1000 / (t1 - t0)))
}

sim_start "$second" "$first"
wait_sim_log '^serving slave 8$'
sim_send "unit 8 set dc-volts=3300"
wait_sim_log '^unit 8: set dc-volts = 3300$'

# Drive 7 alone on the line: its rate, the same traces on as below.
tornix_start "$first" -d
setp spindle.rpm-in 1200
setp control.run-forward TRUE
wait_for_pin spindle.at-speed TRUE
alone=$(rate_of 7 6)
tornix_stop
[ "$alone" -gt 50 ] || fail "drive 7 alone: $alone requests a second"
# The same component again: its files of the first run go.
rm -f "$TX_OUT" "$TX_ERR" "$TX_STATUS"

tornix_start "$second" -d "$first"
setp spindle.rpm-in 1200
setp control.run-forward TRUE
halcmd setp "$C2.spindle.rpm-in" 3000
halcmd setp "$C2.control.run-reverse" TRUE
wait_for_pin spindle.at-speed TRUE
wait_for_pin2 spindle.at-speed TRUE
wait_for_pin2 rs485.is-connected TRUE
expect_eq "dc-volts of the drive that will fall silent" 330 "$(get2 parameters.dc-volts)"
e1=$(getp rs485.error-count)

# Drive 8 goes off the bus: after three passes without an answer it is silent; its first ask
# waits the full time-out, the next ones are short.
sim_send "unit 8 mute"
wait_sim_log '^unit 8: muted$'
silent_line="$TX_NAME: $C2: 3 passes without an answer, asked once every $DELAY_MS ms."
wait_until 10 grep -qxF "$silent_line" "$TX_OUT" || fail "drive 8 never fell silent"
e2=$(get2 rs485.error-count)
wait_until 5 eval '[ "$(get2 rs485.error-count)" -gt "$e2" ]' || fail "drive 8 was never asked"
# Its pins as on a closed line.
expect_eq "is-connected of the silent drive" FALSE "$(get2 rs485.is-connected)"
expect_eq "at-speed of the silent drive" FALSE "$(get2 spindle.at-speed)"
expect_eq "rpm-out of the silent drive" 0 "$(get2 spindle.rpm-out)"
expect_eq "dc-volts of the silent drive" 0 "$(get2 parameters.dc-volts)"
expect_eq "last-error of the silent drive" 110 "$(get2 rs485.last-error)"

# The other keeps its pace, and the silent one is asked about once per ConnectionDelay.
e2=$(get2 rs485.error-count)
t0=$(now_ms)
muted=$(rate_of 7 10)
asks=$(($(get2 rs485.error-count) - e2))
t1=$(now_ms)
echo "drive 7: $alone requests a second alone, $muted with drive 8 silent;" \
    "drive 8 asked $asks times in $((t1 - t0)) ms"
[ $((muted * 10)) -ge $((alone * 9)) ] ||
    fail "drive 7 slowed by the silent drive: $muted requests a second, $alone alone"
expected=$(((t1 - t0) / DELAY_MS))
[ "$asks" -ge $((expected - 1)) ] && [ "$asks" -le $((expected + 1)) ] ||
    fail "drive 8 asked $asks times in $((t1 - t0)) ms, ConnectionDelay $DELAY_MS"
expect_eq "is-connected of the drive that answers" TRUE "$(getp rs485.is-connected)"
expect_eq "at-speed of the drive that answers" TRUE "$(getp spindle.at-speed)"
expect_eq "error-count of the drive that answers" "$e1" "$(getp rs485.error-count)"

# Drive 7 follows at its pace.
setp spindle.rpm-in 1800
wait_until 2 run_is 7 "forward 1800" || fail "drive 7 did not follow while 8 is silent"

# Drive 8 is told to stop at another speed while it is silent; when it answers again it has
# the stop before it counts as connected, then runs what it is told.
halcmd setp "$C2.spindle.rpm-in" 2400
halcmd setp "$C2.control.run-reverse" FALSE
expect_eq "drive 8 while silent" "reverse 3000" "$(run_of 8)"
sim_send "unit 8 unmute"
wait_for_pin2 rs485.is-connected TRUE $((DELAY_MS / 1000 + 5))
expect_eq "drive 8 once connected again" "stop 2400" "$(run_of 8)"
grep -qxF "$TX_NAME: $C2: answers again, full passes." "$TX_OUT" || fail "no line of drive 8 back"
expect_eq "lines of drive 8 falling silent" 1 "$(grep -cxF "$silent_line" "$TX_OUT")"
wait_for_pin2 parameters.dc-volts 330
halcmd setp "$C2.control.run-forward" TRUE
wait_until 10 run_is 8 "forward 2400" || fail "drive 8 did not run after it came back"
wait_for_pin2 spindle.at-speed TRUE
expect_eq "error-count of the drive that answers" "$e1" "$(getp rs485.error-count)"

tornix_stop
expect_eq "exit status" 0 "$(cat "$TX_STATUS")"
# With -d libmodbus tells its errors there; nothing else may be.
expect_eq "standard error" "" "$(grep -vxE 'ERROR .*|A non blocked signal was caught' "$TX_ERR")"
wait_until 5 run_is 7 "stop 1800" || fail "drive 7 not stopped: $(run_of 7)"
wait_until 5 run_is 8 "stop 2400" || fail "drive 8 not stopped: $(run_of 8)"
sim_stop
