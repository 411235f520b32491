# Modbus TCP: two drives behind one address, tornix-sim serving both on a loopback port. Each
# spindle follows its own pins; the server going away and coming back closes the line for both
# on 104 and both come back with their command; the probe and the scan work over TCP, the scan
# through the units alone; a server that is not there fails the start.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin tcp

delay=200
away_ms=1500
# The serial keys of the fixture (BaudRate, ProtocolDelay) stay in the files: they are not read.
SIM_TCP=127.0.0.1:$(tcp_port)
C1=$COMP
C2=${COMP}b
mv "$(make_config register.ini RS485.SerialDevice RS485.TcpAddress=$SIM_TCP \
    RS485.ConnectionErrorList=104,32 RS485.ConnectionDelay=$delay)" "$T/first.ini"
first=$T/first.ini
sed -e "s/^ComponentName=.*/ComponentName=$C2/" -e 's/^SlaveAddress=7$/SlaveAddress=8/' \
    "$first" >"$T/second.ini"
second=$T/second.ini

tx_log_count()
{
    grep -cE "$1" "$TX_OUT"
}
get2()
{
    halcmd getp "$C2.$1"
}
pin2_is()
{
    [ "$(get2 "$1")" = "$2" ]
}
both_are()
{
    [ "$(getp "$1")" = "$2" ] && [ "$(get2 "$1")" = "$2" ]
}
elapsed()
{
    [ $(($(now_ms) - $1)) -ge "$2" ]
}

# sim_start and tornix_start put their last arguments before the file they are given.
sim_start "$second" "$first"
wait_sim_log '^serving slave 8$'
tornix_start "$second" -d "$first"
comp_loaded "$C2" || fail "$C2 is not in the HAL with $C1"
expect_eq "connections at start" 1 "$(sim_log_count '^tcp client connected$')"

# Each spindle its own command: 1500 rpm forward (word 2500) at unit 7, 3000 rpm in reverse
# (word 5000) at unit 8.
setp spindle.rpm-in 1500
setp control.run-forward TRUE
halcmd setp "$C2.spindle.rpm-in" 3000
halcmd setp "$C2.control.run-reverse" TRUE
wait_until 10 both_are spindle.at-speed TRUE ||
    fail "not both at speed: $(getp spindle.at-speed) $(get2 spindle.at-speed)"
wait_for_pin spindle.rpm-out 1500 5
wait_until 5 pin2_is spindle.rpm-out 3000 || fail "rpm-out of unit 8 is $(get2 spindle.rpm-out)"
both_are rs485.is-connected TRUE || fail "not both connected"
both_are rs485.error-count 0 || fail "errors before the server went"
sim_log_has '^unit 7: write register 0x2001 = 0x09C4 \(2500\)$' || fail "unit 7 never got 2500"
sim_log_has '^unit 8: write register 0x2001 = 0x1388 \(5000\)$' || fail "unit 8 never got 5000"

# The server goes away while unit 8 waits for its reply, and listens again 1.5 s later: 104
# closes the line for both, each refused connection counts on both, and the first pass on the
# new connection sends each its command of the moment.
e7=$(getp rs485.error-count)
sim_send "unit 8 fault unplug 1 at 0x3005 ms $away_ms"
wait_sim_log '^unit 8: fault unplug '
gone=$(now_ms)
wait_until 3 both_are rs485.is-connected FALSE || fail "still connected with the server gone"
expect_eq "last-error of unit 8" 104 "$(get2 rs485.last-error)"
wait_until 3 both_are spindle.rpm-out 0 || fail "rpm-out kept with the server gone"
setp spindle.rpm-in 2000
wait_sim_log '^replug device 127\.0\.0\.1:' 5
wait_until 5 sim_log_count_above '^tcp client connected$' 1 || fail "tornix did not connect again"
wait_until 10 both_are spindle.at-speed TRUE || fail "not both at speed after the server came back"
back=$(($(now_ms) - gone))
wait_for_pin spindle.rpm-out 1999.8 5
expect_eq "connections closed" 1 "$(tx_log_count 'critical error detected, connection closed\.$')"
tries=$(tx_log_count 'connection attempt\.\.\.$')
# A try every ConnectionDelay while it is away, and the one that connects (a replug a tick late
# may cost one more).
[ "$tries" -ge $((away_ms / delay - 1)) ] && [ "$tries" -le $((away_ms / delay + 2)) ] ||
    fail "$tries connection attempts in $away_ms ms at one per $delay ms"
# Every refused try counts, the last one connected.
expect_eq "error-count of unit 7 after" $((e7 + tries - 1)) "$(getp rs485.error-count)"
echo "server away ${away_ms} ms: back at speed ${back} ms after it went, $tries attempts"
tornix_stop
expect_eq "tornix exit status" 0 "$(cat "$TX_STATUS")"
wait_sim_log '^tcp client gone$'

# run_mode OUT KEY CONFIG: tornix KEY CONFIG, output in $T/OUT.out/.err, status in $STATUS.
run_mode()
{
    STATUS=0
    "$TORNIX" "$2" "$3" >"$T/$1.out" 2>"$T/$1.err" </dev/null || STATUS=$?
}

# Stopped: the spindles at rest (3000 rpm/s) before the probe reads them.
sleep 1.5
: >"$SIM_LOG"
run_mode probe --probe "$first"
expect_eq "probe status" 0 "$STATUS"
expect_eq "probe output" "$TX_NAME: probe of unit 7 on $SIM_TCP at Modbus TCP
[SpindleRpmOut] function 3 address 0x3005: 0x0000, $C1.spindle.rpm-out 0
[Alarm] function 1 address 0x0010: 0x0000, $C1.parameters.alarm FALSE, $C1.parameters.alarm-not TRUE
[DcBusVoltage] function 3 address 0x3101: 0x0000, $C1.parameters.dc-volts 0
[FaultCode] function 3 address 0x3100: 0x0000, $C1.parameters.fault-code 0
[Ready] function 3 address 0x3103: 0x0000, $C1.parameters.ready FALSE, $C1.parameters.ready-not TRUE
[Torque] function 3 address 0x3102: 0x0000, $C1.parameters.torque 0
$TX_NAME: 6 read, 0 failed" "$(cat "$T/probe.out")"
expect_eq "probe standard error" "" "$(cat "$T/probe.err")"
expect_eq "writes the drives saw in the probe" 0 "$(grep -c 'write ' "$SIM_LOG")"

# The scan: one format (the gateway's serial side is its own), both units found.
started=$(now_ms)
run_mode scan --scan "$first"
expect_eq "scan status" 0 "$STATUS"
expect_eq "scan output" "$TX_NAME: scan of $SIM_TCP for units 1 to 247, 1 format, at most 25 s
$TX_NAME: unit 7 answered at Modbus TCP: 0x0000 (rpm-out 0)
$TX_NAME: unit 8 answered at Modbus TCP: 0x0000 (rpm-out 0)
$TX_NAME: the file's RS485 settings reach unit 7: nothing to change" "$(cat "$T/scan.out")"
expect_eq "scan standard error" "$TX_NAME: scanning units 1 to 247 at Modbus TCP, about 25 s" \
    "$(cat "$T/scan.err")"
took=$(($(now_ms) - started))
[ "$took" -le 30000 ] || fail "the scan took $took ms"
sim_stop

# Nothing listens: the start fails as a serial device that is not there.
run_mode dead --probe "$first"
expect_eq "probe status with no server" 255 "$STATUS"
expect_eq "probe standard error with no server" "$TX_NAME: cannot connect to $SIM_TCP: Connection refused
$TX_NAME: fatal error." "$(cat "$T/dead.err")"
