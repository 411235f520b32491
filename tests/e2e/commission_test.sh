# Commissioning: the probe and the scan against the simulated drive, as a user runs them
# (no HAL), and the trace switched on and off by signals while the component runs.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin commission

# run_mode OUT KEY CONFIG: tornix KEY CONFIG, output in $T/OUT.out/.err, status in $STATUS.
run_mode()
{
    STATUS=0
    "$TORNIX" "$2" "$3" >"$T/$1.out" 2>"$T/$1.err" </dev/null || STATUS=$?
}

# make_config writes $T/register.ini each time: each file gets a name of its own.
mv "$(make_config register.ini)" "$T/file.ini"
config=$T/file.ini
sim_start "$config" --set fault-code=3 --set dc-volts=2305 --set torque=0xFF85 \
    --set ready=0x0004 --set alarm=1

# The probe: every value with its line in the loader's order; a failed read has the library's
# text and the others still come; the drive sees reads only.
all_read="[SpindleRpmOut] function 3 address 0x3005: 0x0000, $COMP.spindle.rpm-out 0
[Alarm] function 1 address 0x0010: 0x0001, $COMP.parameters.alarm TRUE, $COMP.parameters.alarm-not FALSE
[DcBusVoltage] function 3 address 0x3101: 0x0901, $COMP.parameters.dc-volts 230.5
[FaultCode] function 3 address 0x3100: 0x0003, $COMP.parameters.fault-code 3
[Ready] function 3 address 0x3103: 0x0004, $COMP.parameters.ready TRUE, $COMP.parameters.ready-not FALSE
[Torque] function 3 address 0x3102: 0xFF85, $COMP.parameters.torque 6541"
head="$TX_NAME: probe of unit 7 on $LINK at 115200 baud 8N1"
while IFS='|' read -r -u 3 fault status from to summary; do
    [ -z "$fault" ] || sim_send "$fault"
    [ -z "$fault" ] || wait_sim_log "^armed ${fault#fault }"
    from=${from//@COMP@/$COMP}
    to=${to//@COMP@/$COMP}
    : >"$SIM_LOG"
    run_mode probe --probe "$config"
    expect_eq "probe status ($fault)" "$status" "$STATUS"
    expected=$all_read
    [ -z "$from" ] || expected=${expected/"$from"/"$to"}
    expect_eq "probe output ($fault)" "$head
$expected
$TX_NAME: $summary" "$(cat "$T/probe.out")"
    expect_eq "probe standard error ($fault)" "" "$(cat "$T/probe.err")"
    expect_eq "writes the drive saw ($fault)" 0 "$(grep -c '^write ' "$SIM_LOG")"
    expect_eq "reads the drive saw ($fault)" "$([ -z "$fault" ] && echo 6 || echo 5)" \
        "$(grep -c '^read ' "$SIM_LOG")"
done 3<<'ROWS'
|0|||6 read, 0 failed
fault exception 1 at 0x3102 code 2|1|0xFF85, @COMP@.parameters.torque 6541|Illegal data address|5 read, 1 failed
fault exception 1 at 0x0010 code 1|1|0x0001, @COMP@.parameters.alarm TRUE, @COMP@.parameters.alarm-not FALSE|Illegal function|5 read, 1 failed
ROWS
sim_stop

# The scan: the drive answers at unit 17 while the file says 7; the scan names the unit and
# the line of the file to change, and stops after the format that found it.
sim_config=$(make_config register.ini RS485.SlaveAddress=17)
mv "$sim_config" "$T/sim17.ini"
sim_start "$T/sim17.ini"
run_mode scan --scan "$config"
expect_eq "scan status" 0 "$STATUS"
line=$(grep -n '^SlaveAddress=' "$config" | cut -d: -f1)
expect_eq "scan output" "$TX_NAME: scan of $LINK for units 1 to 247, 21 formats, at most 7 min 07 s
$TX_NAME: unit 17 answered at 115200 baud 8N1: 0x0000 (rpm-out 0)
$TX_NAME: change line $line of $config to: SlaveAddress=17" "$(cat "$T/scan.out")"
expect_eq "scan standard error" "$TX_NAME: scanning units 1 to 247 at 115200 baud 8N1, about 16 s" \
    "$(cat "$T/scan.err")"
expect_eq "requests the drive at 17 answered" 1 "$(grep -c '^read registers 0x3005' "$SIM_LOG")"

# At the file's address: nothing to change.
run_mode scan --scan-addresses "$T/sim17.ini"
expect_eq "scan at the file's unit" 0 "$STATUS"
expect_eq "scan at the file's unit, last line" \
    "$TX_NAME: the file's RS485 settings reach unit 17: nothing to change" \
    "$(tail -n 1 "$T/scan.out")"
sim_stop

# Nothing on the line: a pseudo-terminal that no one answers on.
python3 -c 'import os, pty, sys, time
m, s = pty.openpty()
os.symlink(os.ttyname(s), sys.argv[1])
time.sleep(300)' "$T/dead-tty" &
DEAD_PID=$!
wait_until 5 test -L "$T/dead-tty" || fail "no pseudo-terminal"
mv "$(make_config register.ini RS485.SerialDevice="$T/dead-tty")" "$T/dead.ini"
dead=$T/dead.ini
run_mode scan --scan-addresses "$dead"
stop_pid "$DEAD_PID" 5
rm -f "$T/dead-tty"
expect_eq "scan status with nothing on the line" 1 "$STATUS"
expect_eq "scan output with nothing on the line" \
    "$TX_NAME: scan of $T/dead-tty for units 1 to 247, 1 format, at most 16 s
$TX_NAME: no unit answered on $T/dead-tty: check the wiring (A and B swapped?), that the drive is powered
$TX_NAME: and set to Modbus RTU (not ASCII), and the line's DataBits and StopBits" \
    "$(cat "$T/scan.out")"

# No device: run mode's messages and status, for both.
gone=$(make_config register.ini RS485.SerialDevice="$T/no-such-tty")
for key in --probe --scan --scan-addresses; do
    run_mode gone "$key" "$gone"
    expect_eq "$key status without a device" 255 "$STATUS"
    expect_eq "$key output without a device" "" "$(cat "$T/gone.out")"
    expect_eq "$key standard error without a device" \
        "$TX_NAME: cannot open $T/no-such-tty: No such file or directory
$TX_NAME: fatal error." "$(cat "$T/gone.err")"
done

# The trace while running: off at start, on at SIGUSR1 (with libmodbus's frame dump), off
# again at SIGUSR2, each said in one line.
sim_start "$config"
tornix_start "$config"
wait_for_pin rs485.is-connected TRUE
traces()
{
    grep -c "reading 'spindle.rpm-out'" "$TX_OUT"
}
more_requests()
{
    [ "$(sim_requests)" -ge "$1" ]
}
requests_then()
{
    local want=$(($(sim_requests) + 24))
    wait_until 10 more_requests "$want" || fail "the sim got no more requests"
}
requests_then
expect_eq "traces before SIGUSR1" 0 "$(traces)"
kill -USR1 "$TX_PID"
wait_until 5 grep -qx "$TX_NAME: trace on." "$TX_OUT" || fail "no trace-on line"
requests_then
[ "$(traces)" -ge 2 ] || fail "no traces after SIGUSR1"
grep -q '^\[07\]\[03\]\[30\]\[05\]' "$TX_OUT" || fail "no libmodbus dump after SIGUSR1"
kill -USR2 "$TX_PID"
wait_until 5 grep -qx "$TX_NAME: trace off." "$TX_OUT" || fail "no trace-off line"
# The pass under way may end its traces; none after it.
requests_then
off=$(traces)
requests_then
expect_eq "traces after SIGUSR2" "$off" "$(traces)"
expect_eq "trace lines" "$TX_NAME: trace on.
$TX_NAME: trace off." "$(grep -x "$TX_NAME: trace o[nf]*\." "$TX_OUT")"
tornix_stop
expect_eq "status after the trace" 0 "$(cat "$TX_STATUS")"
sim_stop
