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

# A stop is at-speed once the drive reads at most this many rpm.
STOPPED_RPM=$(sed -n 's/^StoppedRPM=//p' "$FIXTURES/linuxcnc/vfd.ini")

# The nets of each run's spindle HAL file, as LinuxCNC's HAL had them: RUN (or all) FROM TO.
NETS="all spindle.0.speed-out tornix.spindle.rpm-in
all spindle.0.forward tornix.control.run-forward
all spindle.0.reverse tornix.control.run-reverse
all tornix.spindle.rpm-out spindle-rps.in
all spindle-rps.out spindle.0.speed-in
all tornix.parameters.output-current qtdragon.spindle-amps
all tornix.parameters.output-voltage qtdragon.spindle-volts
all tornix.parameters.fault-code qtdragon.spindle-fault
all tornix.rs485.error-count spindle-errors-u32.in
all spindle-errors-u32.out qtdragon.spindle-modbus-errors
all tornix.rs485.is-connected qtdragon.spindle-modbus-connection
watcher tornix.spindle.at-speed spindle.0.at-speed
gate spindle.0.speed-out spindle-near.in1
gate tornix.spindle.at-speed-rpm spindle-near.in2
gate spindle-near.out spindle-gate.in0
gate tornix.spindle.at-speed spindle-gate.in1
gate spindle-gate.out spindle.0.at-speed"

signal_of()
{
    awk -v p="$1" '$5 == p && NF > 5 { print $NF }' "$R/pins.txt"
}

# stop_samples NAME: of the samples of a stop row, "COUNT BAD TRUE_MS TRUE_RPM FIRST_RPM": BAD
# samples with an at-speed TRUE for the stop while the drive turned above StoppedRPM, the
# first with both TRUE, and the drive's speed at the first sample.
stop_samples()
{
    awk -v name="$1" -v stopped="$STOPPED_RPM" '
        $1 == "sample" && $2 == name {
            for (i = 3; i <= NF; i++) { eq = index($i, "="); f[substr($i, 1, eq - 1)] = substr($i, eq + 1) }
            rpm = f["sim-rpm"] + 0
            if (rpm < 0) rpm = -rpm
            if (n++ == 0) first = rpm
            # With the gate tornix vouches for the stop only while at-speed-rpm says 0.
            tornix = f["tornix-at-speed"] == 1 && (f["tornix-rpm"] == "none" || f["tornix-rpm"] + 0 == 0)
            if ((f["at-speed"] == 1 || tornix) && rpm > stopped) bad++
            if (f["at-speed"] == 1 && tornix && t == "") { t = f["ms"]; at = rpm }
        }
        END { printf "%d %d %s %s %s\n", n, bad, t == "" ? "none" : t, at == "" ? "none" : at, first + 0 }' \
        "$R/results.txt"
}

sim_stopped()
{
    sim_send status
    sleep 0.1
    grep '^status ' "$SIM_LOG" | tail -n 1 | grep -q ' run=stop '
}

# servo_changes: of the servo periods in servo.txt (tag, speed-out, forward, reverse,
# spindle.0.at-speed), "CHANGES MOST PERIODS": the changes of the command from a period with
# at-speed TRUE to the next, the most periods in a row from such a change on with at-speed
# still TRUE and the command unchanged, and the lines. A gap (an overrun) breaks the row.
servo_changes()
{
    awk '$1 == "overrun" { last = ""; next }
        {
            command = $2 " " $3 " " $4
            if (held != "") {
                if ($5 == 1 && command == changed) held++
                else { if (held > most) most = held; held = "" }
            }
            if (last != "" && $1 == tag + 1 && command != last && at == 1) {
                changes++
                held = $5 == 1 ? 1 : 0
                changed = command
            }
            last = command; tag = $1; at = $5
        }
        END { if (held > most) most = held; printf "%d %d %d\n", changes, most, NR }' "$R/servo.txt"
}

# linuxcnc_run RUN HAL WATCHER HELD [Group.Key=Value...]: LinuxCNC with the spindle's nets
# from the fixture HAL and the drive's file with the keys given; the display's rows, each
# checked. WATCHER is what tornix's watcher did meanwhile: awake (it looks while at-speed is
# TRUE) or asleep (AtSpeedGate=1); HELD the servo periods that at-speed may stay TRUE from a
# change of the command on, or - where that is the watcher's timing, only shown.
linuxcnc_run()
{
    RUN=$1
    R=$T/$RUN
    local hal=$2 watcher=$3 held=$4 config started status
    shift 4
    mkdir "$R"
    config=$(make_config ../linuxcnc/vfd.ini "$@")
    mv "$config" "$R/vfd.ini"
    sim_start "$R/vfd.ini" --accel 1000 --set output-current=123 --set output-voltage=230 \
        --set fault-code=7
    sed -e "s|@DISPLAY@|$M/linuxcnc-display.py|" -e "s|@TORNIX@|$M/tornix|" \
        -e "s|@SIM_CONTROL@|$M/${SIM_CTL##*/}|" -e "s|@SIM_LOG@|$M/${SIM_LOG##*/}|" \
        -e "s|@SPINDLE_HAL@|$hal|" "$FIXTURES/linuxcnc/machine.ini" >"$R/machine.ini"
    cp "$FIXTURES/linuxcnc/machine.hal" "$FIXTURES/linuxcnc/machine.tbl" \
        "$FIXTURES/linuxcnc/sample.hal" "$FIXTURES/linuxcnc/postgui.hal" \
        "$FIXTURES/linuxcnc/$hal" "$R/"
    chown -R $USER_ID:$USER_ID "$R"

    # The display drives the machine and returns with the spindle running; then LinuxCNC
    # shuts down and unloads tornix.
    started=$(now_ms)
    (cd "$M/$RUN" && timeout -k 5 90 env -u DISPLAY HOME="$M/$RUN" setpriv --reuid $USER_ID \
        --regid $USER_ID --clear-groups linuxcnc -r "$M/$RUN/machine.ini" >"$R/linuxcnc.out" \
        2>&1 </dev/null)
    status=$?
    echo "$RUN: LinuxCNC ran $(($(now_ms) - started)) ms, exit status $status"
    touch "$R/results.txt" "$R/pins.txt" "$R/servo.txt"
    grep -qx done "$R/results.txt"
    check $? "$RUN: the display drove the machine to its end ($(tail -n 1 "$R/results.txt"))" ||
        tail -n 30 "$R/linuxcnc.out"

    local run from to signal
    while read -r -u 3 run from to; do
        [ "$run" = all ] || [ "$run" = "$RUN" ] || continue
        signal=$(signal_of "$from")
        [ -n "$signal" ] && [ "$signal" = "$(signal_of "$to")" ]
        check $? "$RUN: HAL: $from => $to (signal '$signal')"
    done 3<<<"$NETS"

    # Each MDI row with a move: the drive, when joint 0 first moved, ran in the commanded
    # direction within tornix's at-speed band (AtSpeedThreshold, 5 % when left out) of the
    # commanded speed; a row from rest began with at-speed TRUE.
    local cases=0 field key want ok name fields
    while read -r -u 3 _ name fields; do
        cases=$((cases + 1))
        for field in $fields; do
            key=${field%%=*}
            printf -v "${key//-/_}" '%s' "${field#*=}"
        done
        want=forward
        [ "$target" -lt 0 ] && want=reverse
        if [ "$moved_ms" = none ]; then
            check 1 "$RUN: $name: no move within 10 s of the block"
            continue
        fi
        awk -v rpm="$sim_rpm" -v t="$target" 'BEGIN { d = rpm - t; exit !(d * d <= (0.05 * t) ^ 2) }'
        ok=$?
        [ "$sim_run" = "$want" ] || ok=1
        if [ "$from" = 0 ]; then
            [ "$before" = 1/1 ] || ok=1
            want+=", from rest with at-speed TRUE (LinuxCNC's/tornix's $before)"
        fi
        check $ok "$RUN: $name: the move started $moved_ms ms after the block with the drive at" \
            "$sim_rpm rpm, run $sim_run (wanted $target rpm, run $want; tornix rpm-out" \
            "$tornix_rpm_out, at-speed $tornix_at_speed)"
        # Within the 20 rpm of one pass at 1000 rpm/s: the two are read one after the other.
        awk -v rps="$speed_in" -v rpm="$tornix_rpm_out" 'BEGIN { d = rps * 60 - rpm; exit !(d * d <= 400) }'
        check $? "$RUN: $name: spindle.0.speed-in $speed_in rev/s with tornix's rpm-out $tornix_rpm_out"
    done 3< <(grep '^case ' "$R/results.txt")
    [ "$cases" -eq 4 ]
    check $? "$RUN: $cases of the 4 MDI rows with a move ran"

    # Each stop: at-speed came back only once the drive turned no faster than StoppedRPM.
    local stops=0 count bad true_ms true_rpm first_rpm
    while read -r -u 3 _ name; do
        stops=$((stops + 1))
        read -r count bad true_ms true_rpm first_rpm <<<"$(stop_samples "$name")"
        [ "$bad" -eq 0 ] && [ "$true_ms" != none ] && [ "$first_rpm" -gt "$STOPPED_RPM" ]
        check $? "$RUN: $name: $bad of $count samples after at-speed fell TRUE with the drive" \
            "above $STOPPED_RPM rpm (the first at $first_rpm rpm); TRUE again $true_ms ms" \
            "after, the drive at $true_rpm rpm"
    done 3< <(grep '^stop ' "$R/results.txt")
    [ "$stops" -eq 1 ]
    check $? "$RUN: $stops of the 1 stop rows ran"

    # Each row changes the command once, from at-speed TRUE: LinuxCNC's at-speed as the servo
    # thread left it in that period and the next.
    local changes most periods
    read -r changes most periods <<<"$(servo_changes)"
    ok=0
    [ "$changes" -eq 5 ] || ok=1
    [ "$held" = - ] || [ "$most" -le "$held" ] || ok=1
    check $ok "$RUN: $changes of the 5 changes of the command in the $periods servo periods" \
        "sampled: spindle.0.at-speed TRUE in at most $most period(s) from a change on" \
        "(wanted: $([ "$held" = - ] && echo "shown only" || echo "at most $held"))"

    # The watcher looks while at-speed is TRUE; with the gate it sleeps.
    local woke
    woke=$(sed -n 's/^watcher woke=\([0-9]*\) .*/\1/p' "$R/results.txt")
    if [ "$watcher" = asleep ]; then
        [ "${woke:-1}" -eq 0 ]
    else
        [ "${woke:-0}" -gt 1000 ]
    fi
    check $? "$RUN: tornix's watcher $watcher: it woke ${woke:-?} times while the rows ran" \
        "($(sed -n 's/^watcher woke=[0-9]* seconds=//p' "$R/results.txt") s)"

    # What QtDragon's pins showed: the drive's values, tornix's error count, the line up.
    local shown errors
    shown=$(sed -n 's/^qtdragon //p' "$R/results.txt")
    errors=${shown##*tornix-error-count=}
    [ "$shown" = "spindle-amps=12.3 spindle-volts=230 spindle-fault=7 spindle-modbus-errors=$errors spindle-modbus-connection=1 tornix-error-count=$errors" ]
    check $? "$RUN: QtDragon's spindle pins: $shown"

    # The drive after the close: stopped (at rest or ramping down), within a few seconds.
    local closing
    closing=$(sed -n 's/^closing //p' "$R/results.txt")
    case $closing in
    *sim-run=forward* | *sim-run=reverse*) ;;
    *) check 1 "$RUN: the spindle was running when the display returned ($closing)" ;;
    esac
    wait_until 3 sim_stopped
    check $? "$RUN: closing LinuxCNC with the spindle running ($closing): the drive shows" \
        "$(grep '^status ' "$SIM_LOG" | tail -n 1 | cut -d' ' -f2-4)"
    sim_stop
}

# The HAL lines of the fixtures are the README's, word for word.
missing=$( (sed -n '/^loadusr /,$p' "$FIXTURES/linuxcnc/machine.hal"
    cat "$FIXTURES/linuxcnc/spindle.hal" "$FIXTURES/linuxcnc/spindle-gate.hal" \
        "$FIXTURES/linuxcnc/postgui.hal") | grep -E '^(net|loadrt|addf|setp) ' |
    while read -r line; do
        grep -qxF "    $line" "$E2E_DIR/../../README.md" || echo "'$line'"
    done)
[ -z "$missing" ]
check $? "the HAL lines are the README's${missing:+; it lacks }$missing"

# Two runs: tornix's watcher clears at-speed within a millisecond of a change; with
# AtSpeedGate=1 it sleeps, and the gate of the manual clears it in the servo thread.
while read -r -u 4 run hal watcher held keys; do
    # shellcheck disable=SC2086
    linuxcnc_run "$run" "$hal" "$watcher" "$held" $keys
done 4<<'EOF'
watcher spindle.hal awake -
gate spindle-gate.hal asleep 0 Common.AtSpeedGate=1
EOF

[ "$FAILED" -eq 0 ] || fail "$FAILED checks failed"
