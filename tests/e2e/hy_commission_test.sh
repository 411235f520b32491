# The probe and the scan of an HY drive, as a user runs them (no HAL): every value once by the
# drive's own frames, the control status named and not read, nothing written; the scan finds
# the drive by a status read at another unit.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin hy-commission

mv "$(make_config hy.ini)" "$T/file.ini"
config=$T/file.ini
sim_start "$config"
: >"$SIM_LOG"
STATUS=0
"$TORNIX" --probe "$config" >"$T/probe.out" 2>"$T/probe.err" </dev/null || STATUS=$?
expect_eq "probe status" 0 "$STATUS"
expect_eq "probe output" "$TX_NAME: probe of unit 1 on $LINK at 19200 baud 8N1
[SpindleRpmOut] function 4 status 1: 0x0000, $COMP.spindle.rpm-out 0
[Braking] function 3: the control status, sent only with a control byte: not read
[DcBusVoltage] function 4 status 4: 0x0C26, $COMP.parameters.dc-volts 311
[MaxFrequency] function 1 PD005: 0x9C40, $COMP.parameters.max-hz 400
[Reverse] function 3: the control status, sent only with a control byte: not read
[Rotation] function 4 status 3: 0x0000, $COMP.parameters.rotation 0
[Running] function 3: the control status, sent only with a control byte: not read
$TX_NAME: 4 read, 0 failed" "$(cat "$T/probe.out")"
expect_eq "probe standard error" "" "$(cat "$T/probe.err")"
expect_eq "writes the drive saw" 0 "$(grep -c '^write ' "$SIM_LOG")"
expect_eq "reads the drive saw" 4 "$(grep -c '^read ' "$SIM_LOG")"
sim_stop

# The drive answers at unit 9 while the file says 1.
mv "$(make_config hy.ini RS485.SlaveAddress=9)" "$T/sim9.ini"
sim_start "$T/sim9.ini"
STATUS=0
"$TORNIX" --scan-addresses "$config" >"$T/scan.out" 2>"$T/scan.err" </dev/null || STATUS=$?
expect_eq "scan status" 0 "$STATUS"
grep -qx "$TX_NAME: unit 9 answered at 19200 baud 8N1: 0x0000 (rpm-out 0)" "$T/scan.out" ||
    fail "the scan did not find unit 9: $(cat "$T/scan.out")"
expect_eq "units that answered" 1 "$(grep -c ' answered at ' "$T/scan.out")"
expect_eq "requests the drive saw" 1 "$(grep -c '^read status 1 ' "$SIM_LOG")"
sim_stop
