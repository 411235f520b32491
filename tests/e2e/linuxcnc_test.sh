# tornix as the spindle drive of a real, headless LinuxCNC, against tornix-sim with a ramp of
# 1000 rpm/s: the HAL file nets tornix to spindle.0.*, a G1 after a change of speed or
# direction starts only once the drive runs at the new speed in the new direction, and closing
# LinuxCNC with the spindle running leaves the drive stopped. One PASS or FAIL line per check.

# LinuxCNC keeps /tmp/linuxcnc.lock, and its shutdown finds its processes by name: it gets
# namespaces of its own, with a /tmp of its own, and everything in them ends with this script.
if [ -z "${E2E_LINUXCNC_NS:-}" ]; then
    E2E_LINUXCNC_NS=1 E2E_OWN_HAL=1 exec unshare --ipc --pid --net --mount --fork --mount-proc \
        --kill-child bash "$0" "$@"
fi
: "${TORNIX:?}" "${TORNIX_SIM:?}" "${FIXTURES:?}" "${E2E_DIR:?}" "${WORK_DIR:?}"
# The new /tmp hides the old one, and with it a checkout or a build kept there: each folder of
# the old /tmp that holds one of the test's paths is bound to the same place in the new one,
# reached through a descriptor of the old /tmp ("mount -c": a canonical path would name the new).
mkdir -p "$WORK_DIR" || exit 1
kept=()
for path in "$E2E_DIR" "$FIXTURES" "$TORNIX" "$TORNIX_SIM" "$WORK_DIR"; do
    # As named and as found behind its symlinks.
    for path in "$(realpath -s -m -- "$path")" "$(realpath -m -- "$path")"; do
        case $path in /tmp/?*) path=${path#/tmp/} && kept+=("${path%%/*}") ;; esac
    done
done
exec 9</tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
for name in "${kept[@]}"; do
    [ -e "/tmp/$name" ] && continue
    if [ -d "/proc/self/fd/9/$name" ]; then mkdir "/tmp/$name"; else : >"/tmp/$name"; fi
    mount -c --bind "/proc/self/fd/9/$name" "/tmp/$name" || exit 1
done
exec 9<&-

source "$E2E_DIR/lib.sh" || exit 1
e2e_begin linuxcnc
# LinuxCNC splits its INI values and HAL lines at blanks: it sees the scratch folder as $M, and
# the programs and the display there, wherever the checkout and the build lie.
M=/tmp/tornix-machine
ln -s "$T" "$M" || fail "cannot link $M to $T"
ln -s "$TORNIX" "$T/tornix" || fail "cannot link $T/tornix"
cp "$E2E_DIR/linuxcnc-display.py" "$T/" || fail "cannot copy the display"

# rtapi_app, setuid root, refuses a start by root; the drive runs as the same user, so that
# tornix, started by LinuxCNC, may open its pseudo-terminal.
USER_ID=65534
chown $USER_ID:$USER_ID "$T"
REAL_SIM=$TORNIX_SIM
TORNIX_SIM=$T/sim-as-user
printf '#!/bin/bash\nexec setpriv --reuid %s --regid %s --clear-groups %q "$@"\n' \
    $USER_ID $USER_ID "$REAL_SIM" >"$TORNIX_SIM"
chmod +x "$TORNIX_SIM"

FAILED=0
# check STATUS WORDS...: one line, PASS for a status 0; returns STATUS.
check()
{
    local status=$1
    shift
    if [ "$status" = 0 ]; then
        echo "PASS: $*"
    else
        echo "FAIL: $*"
        FAILED=$((FAILED + 1))
    fi
    return "$status"
}

config=$(make_config ../linuxcnc/vfd.ini)
sim_start "$config" --accel 1000 --set output-current=123 --set output-voltage=230 \
    --set fault-code=7
sed -e "s|@DISPLAY@|$M/linuxcnc-display.py|" -e "s|@TORNIX@|$M/tornix|" \
    -e "s|@SIM_CONTROL@|$M/${SIM_CTL##*/}|" -e "s|@SIM_LOG@|$M/${SIM_LOG##*/}|" \
    "$FIXTURES/linuxcnc/machine.ini" >"$T/machine.ini"
cp "$FIXTURES/linuxcnc/machine.hal" "$FIXTURES/linuxcnc/machine.tbl" \
    "$FIXTURES/linuxcnc/postgui.hal" "$T/"
chown $USER_ID:$USER_ID "$T"/machine.* "$T/postgui.hal"

# The display drives the machine and returns with the spindle running; then LinuxCNC shuts
# down and unloads tornix.
started=$(now_ms)
(cd "$M" && timeout -k 5 90 env -u DISPLAY HOME="$M" setpriv --reuid $USER_ID \
    --regid $USER_ID --clear-groups linuxcnc -r "$M/machine.ini" >"$T/linuxcnc.out" 2>&1 \
    </dev/null)
status=$?
echo "LinuxCNC ran $(($(now_ms) - started)) ms, exit status $status"
touch "$T/results.txt" "$T/pins.txt"
grep -qx done "$T/results.txt"
check $? "the display drove the machine to its end ($(tail -n 1 "$T/results.txt"))" ||
    tail -n 30 "$T/linuxcnc.out"

# The nets of the README's HAL lines, as LinuxCNC's HAL had them: the four of the spindle, the
# output speed through scale, and QtDragon's pins from the postgui file.
signal_of()
{
    awk -v p="$1" '$5 == p && NF > 5 { print $NF }' "$T/pins.txt"
}
while read -r -u 3 from to; do
    signal=$(signal_of "$from")
    [ -n "$signal" ] && [ "$signal" = "$(signal_of "$to")" ]
    check $? "HAL: $from => $to (signal '$signal')"
done 3<<'EOF'
spindle.0.speed-out tornix.spindle.rpm-in
spindle.0.forward tornix.control.run-forward
spindle.0.reverse tornix.control.run-reverse
tornix.spindle.at-speed spindle.0.at-speed
tornix.spindle.rpm-out spindle-rps.in
spindle-rps.out spindle.0.speed-in
tornix.parameters.output-current qtdragon.spindle-amps
tornix.parameters.output-voltage qtdragon.spindle-volts
tornix.parameters.fault-code qtdragon.spindle-fault
tornix.rs485.error-count spindle-errors-u32.in
spindle-errors-u32.out qtdragon.spindle-modbus-errors
tornix.rs485.is-connected qtdragon.spindle-modbus-connection
EOF

# Those HAL lines are the README's, word for word.
missing=$( (sed -n '/^loadusr /,$p' "$FIXTURES/linuxcnc/machine.hal"
    cat "$FIXTURES/linuxcnc/postgui.hal") | grep -E '^(net|loadrt|addf|setp) ' |
    while read -r line; do
        grep -qxF "    $line" "$E2E_DIR/../../README.md" || echo "'$line'"
    done)
[ -z "$missing" ]
check $? "the HAL lines are the README's${missing:+; it lacks }$missing"

# Each MDI row: the drive, when joint 0 first moved, ran in the commanded direction within
# tornix's at-speed band (AtSpeedThreshold, 5 % when left out) of the commanded speed, and
# spindle.0.speed-in was tornix's rpm-out in revolutions per second (within the 20 rpm of
# one pass at 1000 rpm/s: the two are read one after the other).
cases=0
while read -r -u 3 _ name fields; do
    cases=$((cases + 1))
    for field in $fields; do
        key=${field%%=*}
        printf -v "${key//-/_}" '%s' "${field#*=}"
    done
    want=forward
    [ "$target" -lt 0 ] && want=reverse
    if [ "$moved_ms" = none ]; then
        check 1 "$name: no move within 10 s of the block"
        continue
    fi
    awk -v rpm="$sim_rpm" -v t="$target" 'BEGIN { d = rpm - t; exit !(d * d <= (0.05 * t) ^ 2) }'
    ok=$?
    [ "$sim_run" = "$want" ] || ok=1
    check $ok "$name: the move started $moved_ms ms after the block with the drive at" \
        "$sim_rpm rpm, run $sim_run (wanted $target rpm, run $want; tornix rpm-out" \
        "$tornix_rpm_out, at-speed $tornix_at_speed)"
    awk -v rps="$speed_in" -v rpm="$tornix_rpm_out" 'BEGIN { d = rps * 60 - rpm; exit !(d * d <= 400) }'
    check $? "$name: spindle.0.speed-in $speed_in rev/s with tornix's rpm-out $tornix_rpm_out"
done 3< <(grep '^case ' "$T/results.txt")
[ "$cases" -eq 3 ]
check $? "$cases of the 3 MDI rows ran"

# What QtDragon's pins showed: the drive's values, tornix's error count, the line up.
shown=$(sed -n 's/^qtdragon //p' "$T/results.txt")
errors=${shown##*tornix-error-count=}
[ "$shown" = "spindle-amps=12.3 spindle-volts=230 spindle-fault=7 spindle-modbus-errors=$errors spindle-modbus-connection=1 tornix-error-count=$errors" ]
check $? "QtDragon's spindle pins: $shown"

# The drive after the close: stopped (at rest or ramping down), within a few seconds.
closing=$(sed -n 's/^closing //p' "$T/results.txt")
case $closing in
*sim-run=forward* | *sim-run=reverse*) ;;
*) check 1 "the spindle was running when the display returned ($closing)" ;;
esac
sim_stopped()
{
    sim_send status
    sleep 0.1
    grep '^status ' "$SIM_LOG" | tail -n 1 | grep -q ' run=stop '
}
wait_until 3 sim_stopped
check $? "closing LinuxCNC with the spindle running ($closing): the drive shows" \
    "$(grep '^status ' "$SIM_LOG" | tail -n 1 | cut -d' ' -f2-4)"

sim_stop
[ "$FAILED" -eq 0 ] || fail "$FAILED checks failed"
