# Shared functions of the end-to-end tests: the real tornix in the real HAL against tornix-sim.
#
# A test sources this file, calls e2e_begin, and uses:
#   make_config FIXTURE [Group.Key=Value|Group.Key ...]  a config in $T from a fixture
#   sim_start CONFIG [OPTIONS...]     the simulated drive, -v, on $LINK with the FIFO $SIM_CTL;
#                                     with $SIM_TCP set, Modbus TCP at that address instead
#   tcp_port                          a loopback port that nothing listens on now
#   sim_send COMMAND...               one command line to the running sim
#   sim_set NAME=VALUE                a user parameter, waiting until the sim took it
#   sim_stop                          SIGTERM to the sim by its pid; its link must go
#   sim_requests                      the number of requests the sim has answered so far
#   wait_sim_log REGEX [SECONDS]      until a line of the sim's output matches
#   sim_lines_after REGEX             the sim's lines after the last one matching REGEX
#   tornix_start CONFIG [KEYS...]     halcmd loadusr -W, output in $TX_OUT/$TX_ERR/$TX_STATUS
#   tornix_stop                       halcmd unload, then waits for the exit status
#   tornix_pid                        the pid that the component registered with
#   getp PIN / setp PIN VALUE         pins of $COMP, named without the component name
#   wait_for_pin PIN VALUE [SECONDS]  until getp gives VALUE
#   pin_stays PIN VALUE SECONDS       getp gives VALUE all that time
#   wait_until SECONDS COMMAND...     until COMMAND succeeds (scripts/lib.sh, with now_ms,
#                                     ms_of, pid_alive, pid_gone and stop_pid)
#   expect_eq WHAT EXPECTED ACTUAL / expect_file GOLDEN ACTUAL / fail MESSAGE
#   filter_pins                       halcmd show pin made comparable: owner ids, $COMP
#   sampler_start PIN... / sampler_stop  pins and the sim's lines stamped on one clock (below)
# Everything a test loaded or started is unloaded or stopped at exit, whatever happened.

set -u

: "${TORNIX:?}" "${TORNIX_SIM:?}" "${FIXTURES:?}" "${E2E_DIR:?}" "${WORK_DIR:?}"

# HAL lives in System V shared memory: in an IPC namespace of its own every test has a HAL that
# nothing else on the machine sees, and the kernel removes it with the test's last process. So
# no component, thread or lock left behind by anything else can touch a test, and no test can
# leave anything behind in the machine's HAL.
if [ -z "${E2E_OWN_HAL:-}" ]; then
    E2E_OWN_HAL=1 exec unshare --ipc bash "$0" "$@"
fi

# now_ms, ms_of, wait_until, pid_alive, pid_gone, stop_pid.
source "$E2E_DIR/../../scripts/lib.sh" || exit 1

TX_NAME=$(basename "$TORNIX")
SIM_PID=
TX_PID=
SAMPLER_PID=
SAMPLER_COUNT=0
COMP=
COMP_COUNT=0
LOADED=

fail()
{
    echo "FAIL: $*" >&2
    if [ -n "${SIM_LOG:-}" ] && [ -f "$SIM_LOG" ]; then
        echo "--- last lines of the sim's output" >&2
        tail -n 30 "$SIM_LOG" >&2
        cat "$SIM_ERR" >&2
    fi
    if [ -n "${TX_OUT:-}" ] && [ -f "$TX_OUT" ]; then
        echo "--- tornix standard output" >&2
        tail -n 30 "$TX_OUT" >&2
        echo "--- tornix standard error" >&2
        cat "$TX_ERR" >&2
    fi
    exit 1
}

expect_eq()
{
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

expect_file()
{
    diff -u "$1" "$2" >&2 || fail "$2 differs from $1"
}

comp_loaded()
{
    halcmd list comp | tr ' ' '\n' | grep -qx "$1"
}

cleanup()
{
    local status=$?
    [ -z "$SAMPLER_PID" ] || stop_pid "$SAMPLER_PID" 5
    if [ -n "$LOADED" ] && comp_loaded "$LOADED"; then
        halcmd unload "$LOADED"
        if ! wait_until 10 tornix_ended && [ -n "$TX_PID" ]; then
            # Ours, and deaf to SIGTERM: it goes, though HAL keeps its entry.
            echo "tornix ($TX_PID) did not stop: killed, $LOADED stays in the HAL" >&2
            kill -KILL "$TX_PID"
            wait_until 5 tornix_ended
        fi
    fi
    [ -z "$SIM_PID" ] || stop_pid "$SIM_PID" 5
    if [ "$status" -eq 0 ]; then
        rm -rf "$T"
    else
        echo "scratch folder kept: $T" >&2
    fi
    exit "$status"
}

# e2e_begin NAME: the scratch folder $T, unique names, and the cleanup at exit.
e2e_begin()
{
    T=$WORK_DIR/$1-$$
    rm -rf "$T"
    mkdir -p "$T"
    LINK=$T/drive-tty
    SIM_CTL=$T/sim.ctl
    SIM_LOG=$T/sim.out
    SIM_ERR=$T/sim.err
    trap cleanup EXIT
    new_comp
}

# A fresh component name for the next tornix_start: HAL names are machine-wide.
new_comp()
{
    COMP_COUNT=$((COMP_COUNT + 1))
    COMP=tx$$n$COMP_COUNT
    TX_OUT=$T/$COMP.out
    TX_ERR=$T/$COMP.err
    TX_STATUS=$T/$COMP.status
}

# make_config FIXTURE [Group.Key=Value | Group.Key ...]: $T/FIXTURE with the component name
# and the device filled in, each Group.Key=Value set (added when absent) and each bare
# Group.Key removed. Prints the path.
make_config()
{
    local fixture=$1
    shift
    local out=$T/$(basename "$fixture")
    sed -e "s|@COMP@|$COMP|g" -e "s|@DEVICE@|$LINK|g" "$FIXTURES/e2e/$fixture" |
        awk -v edits="$(printf '%s\n' "$@")" '
        function flush(   k) {
            for (k in want)
                if (!(k in done) && index(k, group ".") == 1 && want[k] != "\001")
                    print substr(k, length(group) + 2) "=" want[k]
        }
        BEGIN {
            n = split(edits, list, "\n")
            for (i = 1; i <= n; i++) {
                if (list[i] == "") continue
                eq = index(list[i], "=")
                if (eq) want[substr(list[i], 1, eq - 1)] = substr(list[i], eq + 1)
                else want[list[i]] = "\001"
            }
        }
        /^\[.*\]/ { if (group != "") flush(); group = substr($0, 2, index($0, "]") - 2); print; next }
        /^[A-Za-z]+[ \t]*=/ {
            key = $0; sub(/[ \t]*=.*/, "", key)
            k = group "." key
            if (k in want) { done[k] = 1; if (want[k] != "\001") print key "=" want[k]; next }
        }
        { print }
        END { if (group != "") flush() }' >"$out"
    echo "$out"
}

sim_gone()
{
    pid_gone "$SIM_PID"
}

sim_ready()
{
    sim_gone && fail "tornix-sim ended at start: $(cat "$SIM_ERR")"
    if [ -n "${SIM_TCP:-}" ]; then
        sim_log_has "^device $SIM_TCP\$" && [ -p "$SIM_CTL" ]
        return
    fi
    [ -L "$LINK" ] && [ -p "$SIM_CTL" ]
}

# Below the kernel's range of ports for outgoing connections, so that no connection of another
# test takes it before the sim listens on it.
tcp_port()
{
    python3 -c '
import random, socket
for _ in range(100):
    port = random.randrange(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break'
}

# sim_start CONFIG [OPTIONS...]: the drive, up and linked when this returns.
sim_start()
{
    local config=$1
    shift
    # Appended to, so that a test may empty them while the sim writes.
    : >"$SIM_LOG"
    : >"$SIM_ERR"
    local line=(--link "$LINK")
    [ -z "${SIM_TCP:-}" ] || line=(--tcp "$SIM_TCP")
    "$TORNIX_SIM" -v "${line[@]}" --control "$SIM_CTL" "$@" "$config" >>"$SIM_LOG" \
        2>>"$SIM_ERR" </dev/null &
    SIM_PID=$!
    wait_until 5 sim_ready || fail "tornix-sim did not come up"
}

sim_stop()
{
    kill -TERM "$SIM_PID"
    wait_until 5 sim_gone || fail "tornix-sim did not stop on SIGTERM"
    local status=0
    wait "$SIM_PID" || status=$?
    SIM_PID=
    expect_eq "tornix-sim exit status" 0 "$status"
    [ ! -e "$LINK" ] || fail "tornix-sim left its link $LINK"
    [ ! -e "$SIM_CTL" ] || fail "tornix-sim left its FIFO $SIM_CTL"
}

sim_send()
{
    echo "$*" >"$SIM_CTL"
}

sim_log_has()
{
    grep -qE "$1" "$SIM_LOG"
}

wait_sim_log()
{
    wait_until "${2:-10}" sim_log_has "$1" || fail "tornix-sim never printed /$1/"
}

sim_log_count()
{
    grep -cE "$1" "$SIM_LOG"
}

sim_log_count_above()
{
    [ "$(sim_log_count "$1")" -gt "$2" ]
}

# sim_set NAME=VALUE: sent, and taken once the sim has said so.
sim_set()
{
    local pattern="^set ${1%%=*} = " before
    before=$(sim_log_count "$pattern")
    sim_send "set $1"
    wait_until 5 sim_log_count_above "$pattern" "$before" || fail "tornix-sim did not take set $1"
}

sim_requests()
{
    grep -cE '^(read|write) ' "$SIM_LOG"
}

sim_lines_after()
{
    awk -v re="$1" '{ line[NR] = $0 } $0 ~ re { last = NR }
        END { if (last) for (i = last + 1; i <= NR; i++) print line[i] }' "$SIM_LOG"
}

tornix_ended()
{
    [ -f "$TX_STATUS" ]
}

# tornix_start CONFIG [KEYS...]: tornix as a HAL user-space component named $COMP; the sim
# must be up, so that the start cannot hang on the line.
tornix_start()
{
    local config=$1
    shift
    [ -L "$LINK" ] || [ -n "${SIM_TCP:-}" ] || fail "tornix_start before the sim is up"
    LOADED=$COMP
    halcmd loadusr -Wn "$COMP" bash "$E2E_DIR/capture.sh" "$T/$COMP" "$TORNIX" "$@" "$config" ||
        fail "halcmd loadusr of $COMP failed"
    tornix_ended && fail "tornix ended at start with status $(cat "$TX_STATUS")"
    comp_loaded "$COMP" || fail "$COMP is not in the HAL after loadusr -W"
    TX_PID=$(tornix_pid)
}

tornix_pid()
{
    halcmd show comp "$COMP" | awk -v c="$COMP" '$3 == c { print $4 }'
}

# tornix_stop: halcmd unload, and the exit status in $TX_STATUS.
tornix_stop()
{
    halcmd unload "$COMP" || fail "halcmd unload $COMP failed"
    wait_until 20 tornix_ended || fail "tornix did not end after unload"
    LOADED=
    TX_PID=
    ! comp_loaded "$COMP" || fail "$COMP is still in the HAL after it ended"
}

# The two closing lines and nothing else, status 0: an orderly stop without -d.
expect_orderly_stop()
{
    expect_eq "tornix standard output" \
        "$TX_NAME: close request received.
$TX_NAME: application closed." "$(cat "$TX_OUT")"
    expect_eq "tornix standard error" "" "$(cat "$TX_ERR")"
    expect_eq "tornix exit status" 0 "$(cat "$TX_STATUS")"
}

getp()
{
    halcmd getp "$COMP.$1"
}

setp()
{
    halcmd setp "$COMP.$1" "$2" || fail "setp $1 $2"
}

pin_is()
{
    [ "$(getp "$1")" = "$2" ]
}

wait_for_pin()
{
    wait_until "${3:-10}" pin_is "$1" "$2" || fail "$COMP.$1 is '$(getp "$1")', never '$2'"
}

# pin_stays PIN VALUE SECONDS: the pin reads VALUE all that time.
pin_stays()
{
    local deadline=$(($(now_ms) + $(ms_of "$3")))
    while [ "$(now_ms)" -lt "$deadline" ]; do
        pin_is "$1" "$2" || fail "$COMP.$1 is '$(getp "$1")' while it should stay '$2'"
        sleep 0.05
    done
}

# halcmd show pin made comparable: the owner id column and the component name are replaced.
filter_pins()
{
    sed -e 's/^ *[0-9][0-9]* /OWNER /' -e "s/$COMP\./COMP./"
}

# ---- The sampler (sampler.py): what halcmd cannot time, a HAL component of the test's own
# reading pins about every 0.3 ms.
#   sampler_start PIN...        PIN... of $COMP (named without the component name), and every
#                               line that the sim ("sim") and, once started, tornix print from
#                               now on (its standard output "tx-out", its error "tx-err"),
#                               stamped in $SAMPLES
#   sampler_stop                by its pid
#   sample_begin                the stamp of the first samples, every pin's value at start
#   sample_stamp REGEX [N [FROM]]  the stamp of the N-th (default 1) line matching REGEX from
#                               FROM (default sim)
#   sample_last REGEX FROM US   the stamp of the last line of FROM matching REGEX up to US
#   sample_next REGEX FROM US   the stamp of the first line of FROM matching REGEX after US
#   sample_first PIN VALUE [US] the stamp of the first sample of PIN reading VALUE after US
#   sample_value PIN US         PIN's value at US: its last sample at or before it
#   sample_state US PIN...      the values of PIN... at US, in one line
#   sample_changes PIN FROM TO  PIN's samples after FROM up to TO, "US VALUE" a line
#   us_as_ms US                 microseconds as milliseconds with one decimal
# Stamps are wall-clock microseconds (now_ms times 1000); a stamp that is not there is empty.

sampler_ready()
{
    pid_gone "$SAMPLER_PID" && fail "the sampler ended at start: $(cat "$T/sampler.err")"
    [ -s "$SAMPLES" ]
}

sampler_start()
{
    local pins=() pin
    for pin in "$@"; do
        pins+=("$COMP.$pin")
    done
    SAMPLER_COUNT=$((SAMPLER_COUNT + 1))
    SAMPLES=$T/samples.$SAMPLER_COUNT
    : >"$SAMPLES"
    local files=("sim=$SIM_LOG")
    if [ -n "$LOADED" ] && [ -f "$TX_OUT" ]; then
        files+=("tx-out=$TX_OUT" "tx-err=$TX_ERR")
    fi
    # The system's Python: LinuxCNC's hal module is installed for it.
    /usr/bin/python3 "$E2E_DIR/sampler.py" "$SAMPLES" "sampler$$n$SAMPLER_COUNT" "${files[@]}" \
        -- "${pins[@]}" </dev/null >/dev/null 2>"$T/sampler.err" &
    SAMPLER_PID=$!
    wait_until 10 sampler_ready || fail "the sampler did not come up: $(cat "$T/sampler.err")"
}

sampler_stop()
{
    stop_pid "$SAMPLER_PID" 5 || fail "the sampler did not stop on SIGTERM"
    SAMPLER_PID=
}

sample_begin()
{
    awk '{ printf "%.0f\n", $1 * 1000; exit }' "$SAMPLES"
}

sample_stamp()
{
    awk -v re="$1" -v n="${2:-1}" -v from="${3:-sim}" '$2 == from {
            line = $0; sub(/^[^ ]* [^ ]* /, "", line)
            if (line ~ re && ++k == n) { printf "%.0f\n", $1 * 1000; exit }
        }' "$SAMPLES"
}

sample_last()
{
    awk -v re="$1" -v from="$2" -v t="$3" '$2 == from && $1 * 1000 <= t {
            line = $0; sub(/^[^ ]* [^ ]* /, "", line)
            if (line ~ re) last = sprintf("%.0f", $1 * 1000)
        } END { if (last != "") print last }' "$SAMPLES"
}

sample_next()
{
    awk -v re="$1" -v from="$2" -v t="$3" '$2 == from && $1 * 1000 > t {
            line = $0; sub(/^[^ ]* [^ ]* /, "", line)
            if (line ~ re) { printf "%.0f\n", $1 * 1000; exit }
        }' "$SAMPLES"
}

sample_first()
{
    awk -v pin="$1" -v want="$2" -v t="${3:-0}" '$2 == "pin" && $3 == pin && $1 * 1000 > t &&
        $4 == want { printf "%.0f\n", $1 * 1000; exit }' "$SAMPLES"
}

sample_value()
{
    awk -v pin="$1" -v t="$2" '$2 == "pin" && $3 == pin && $1 * 1000 <= t { v = $4 }
        END { print v }' "$SAMPLES"
}

sample_state()
{
    local t=$1
    shift
    awk -v t="$t" -v want="$*" 'BEGIN { n = split(want, w) }
        $2 == "pin" && $1 * 1000 <= t { v[$3] = $4 }
        END { for (i = 1; i <= n; i++) printf "%s%s", v[w[i]], i < n ? " " : "\n" }' "$SAMPLES"
}

sample_changes()
{
    awk -v pin="$1" -v from="$2" -v to="$3" '$2 == "pin" && $3 == pin && $1 * 1000 > from &&
        $1 * 1000 <= to { printf "%.0f %s\n", $1 * 1000, $4 }' "$SAMPLES"
}

us_as_ms()
{
    awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'
}

# ---- Faults of the line and of the drive, watched on the pins (fault_*_test.sh).
#   fault_begin [Group.Key=Value...]  register.ini at the pace of the blank configuration, the
#                                     sim with line timing and known parameter values, tornix
#                                     with -d, the spindle forward at 1500 rpm and connected
#   fault_pins                        one reading of $FAULT_PINS, the values in one line
#   fault_watch REGEX COUNT [SECONDS] samples the pins until the sim has printed COUNT lines
#                                     matching REGEX (the fault's end) and is-connected has
#                                     gone FALSE and come back TRUE
#   tx_log_count REGEX                lines of tornix's standard output that match
#   fault_request_rows KIND           the table of request faults on standard input, checked
# fault_watch leaves in $T/states one line per reading ("ms values"), in FAULT_END and BACK
# the times of the fault's end and of is-connected TRUE again, in RECOVERY_MS their distance,
# and in SUCCESSES the requests that the sim answered after its last line matching REGEX.

FAULT_PINS="rs485.is-connected spindle.rpm-out spindle.at-speed parameters.fault-code
parameters.dc-volts parameters.torque parameters.ready parameters.ready-not parameters.alarm
parameters.alarm-not rs485.error-count rs485.last-error"
# The ten outputs, as the drive of fault_begin shows them, and reset.
FAULT_CONNECTED="TRUE 1500 TRUE 3 230.5 123 TRUE FALSE TRUE FALSE"
FAULT_RESET="FALSE 0 FALSE 0 0 0 FALSE TRUE FALSE TRUE"
# What fault_begin sets: requests per pass, and what is-connected waits for.
FAULT_PER_PASS=8
FAULT_IS_CONNECTED_DELAY=10

fault_pins()
{
    halcmd -s show pin "$COMP." | awk -v comp="$COMP." -v want="$FAULT_PINS" '
        BEGIN { n = split(want, w) }
        { name = $5; if (index(name, comp) == 1) value[substr(name, length(comp) + 1)] = $4 }
        END { for (i = 1; i <= n; i++) printf "%s%s", value[w[i]], i < n ? " " : "\n" }'
}

# The ten outputs of a reading, without the error pins.
fault_outputs()
{
    cut -d' ' -f1-10 <<<"$1"
}

fault_outputs_are()
{
    [ "$(fault_outputs "$(fault_pins)")" = "$1" ]
}

tx_log_count()
{
    grep -cE "$1" "$TX_OUT"
}

fault_begin()
{
    new_comp
    FAULT_CONFIG=$(make_config register.ini RS485.BaudRate=19200 RS485.ProtocolDelay=4 \
        RS485.LoopDelay=200 RS485.IsConnectedDelay=$FAULT_IS_CONNECTED_DELAY \
        RS485.ConnectionDelay=1000 "$@")
    sim_start "$FAULT_CONFIG" --line-timing --accel 0 --fault-param fault-code \
        --set fault-code=3 --set dc-volts=2305 --set torque=1234 --set ready=0x0004 --set alarm=1
    tornix_start "$FAULT_CONFIG" -d
    setp spindle.rpm-in 1500
    setp control.run-forward TRUE
    wait_until 10 fault_outputs_are "$FAULT_CONNECTED" ||
        fail "not connected and at speed: $(fault_pins)"
}

fault_watch()
{
    local regex=$1 count=$2 deadline=$(($(now_ms) + $(ms_of "${3:-20}"))) was_false=0 t pins
    FAULT_END=
    BACK=
    : >"$T/states"
    while [ "$(now_ms)" -lt "$deadline" ]; do
        t=$(now_ms)
        if [ -z "$FAULT_END" ] && [ "$(sim_log_count "$regex")" -ge "$count" ]; then
            FAULT_END=$t
        fi
        pins=$(fault_pins)
        echo "$t $pins" >>"$T/states"
        case $pins in
        FALSE*) was_false=1 ;;
        TRUE*)
            if [ -n "$FAULT_END" ] && [ "$was_false" -eq 1 ]; then
                BACK=$t
                SUCCESSES=$(sim_lines_after "$regex" | grep -cE '^(read|write) ')
                RECOVERY_MS=$((BACK - FAULT_END))
                return 0
            fi
            ;;
        esac
        sleep 0.01
    done
    fail "no fault and recovery seen: $count lines /$regex/ wanted, $(sim_log_count "$regex") seen; readings in $T/states"
}

# Some reading between the fault's end and the recovery showed all ten outputs reset.
fault_reset_seen()
{
    awk -v reset="$FAULT_RESET" '{ o = $2; for (i = 3; i <= 11; i++) o = o " " $i }
        o == reset { found = 1 } END { exit !found }' "$T/states"
}

# No reading showed rpm-out 0: the outputs kept their values.
fault_kept_all_along()
{
    awk '$3 != "1500" { bad = 1 } END { exit bad }' "$T/states"
}

# fault_request_rows KIND: each row of standard input is
#   fault command | errno | failed requests | reset or kept | ConnectionErrorList [| sim line]
# One tornix and one sim per row: the fault, its errno and its count on the error pins, the
# outputs reset only when no request succeeded after the failure in that pass, the connection
# closed and opened again only for a listed errno, is-connected back after IsConnectedDelay
# requests, and the time that took.
fault_request_rows()
{
    local kind=$1 command errno failed outputs list line e0 critical attempts closes before
    while IFS='|' read -r -u 3 command errno failed outputs list line; do
        fault_begin RS485.ConnectionErrorList="$list"
        e0=$(getp rs485.error-count)
        critical=$(tx_log_count 'critical error detected, connection closed\.$')
        attempts=$(tx_log_count 'connection attempt\.\.\.$')
        before=$(sim_log_count "^fault $kind ")
        sim_send "$command"
        fault_watch "^fault $kind " $((before + failed))
        expect_eq "rs485.error-count after '$command'" $((e0 + failed)) "$(getp rs485.error-count)"
        expect_eq "rs485.last-error after '$command'" "$errno" "$(getp rs485.last-error)"
        if [ "$outputs" = reset ]; then
            fault_reset_seen || fail "outputs never all reset after '$command': $T/states"
        else
            fault_kept_all_along || fail "outputs not kept after '$command': $T/states"
        fi
        closes=0
        case ",$list," in *",$errno,"*) closes=1 ;; esac
        expect_eq "connections closed after '$command'" $((critical + closes)) \
            "$(tx_log_count 'critical error detected, connection closed\.$')"
        expect_eq "connection attempts after '$command'" $((attempts + closes)) \
            "$(tx_log_count 'connection attempt\.\.\.$')"
        if [ "$closes" -eq 1 ]; then
            # Closed before the write pass: the next request is the first of a new pass.
            expect_eq "first request after '$command'" "read registers 0x3005" \
                "$(sim_lines_after "^fault $kind " | grep -m 1 -E '^(read|write) ' | cut -d' ' -f1-3)"
            [ "$RECOVERY_MS" -ge 1000 ] ||
                fail "back after $RECOVERY_MS ms, before the ConnectionDelay of 1000 ms"
        fi
        [ "$SUCCESSES" -ge "$FAULT_IS_CONNECTED_DELAY" ] &&
            [ "$SUCCESSES" -lt $((FAULT_IS_CONNECTED_DELAY + FAULT_PER_PASS)) ] ||
            fail "is-connected TRUE after $SUCCESSES requests since '$command'"
        wait_until 2 fault_outputs_are "$FAULT_CONNECTED" ||
            fail "not back at speed after '$command': $(fault_pins)"
        [ -z "$line" ] || sim_log_has "$line" || fail "tornix-sim did not print /$line/"
        echo "recovery: '$command' (ConnectionErrorList $list): $RECOVERY_MS ms"
        tornix_stop
        expect_eq "tornix exit status after '$command'" 0 "$(cat "$TX_STATUS")"
        sim_stop
    done 3<&0
}
