# Every drive profile of configs/drives against tornix-sim --strict playing that very file:
# forward to a speed and at-speed, reverse, stop, and a trip cleared by the fault reset where
# the drive has one. The speed word that reaches the drive is the one of the file's worked
# example; rpm-out comes back within the drive's resolution. DRIVES="a b" runs only those.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin drives

drives_dir=$E2E_DIR/../../configs/drives

# ini_get FILE GROUP KEY: the value, empty when the group does not set the key.
ini_get()
{
    awk -v group="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == group); next }
        inside && index($0, key "=") == 1 { sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t]*$/, ""); print; exit }' "$1"
}

# |rpm-out - EXPECTED| is at most the resolution RES (at-speed comes on the ramp, within the
# band; the reading settles after it).
rpm_out_near()
{
    awk -v got="$(getp spindle.rpm-out)" -v want="$1" -v res="$2" \
        'BEGIN { d = got - want; exit !(d <= res && -d <= res) }'
}

# The hex of a number as tornix-sim prints it.
word_hex()
{
    printf '0x%04X' "$(($1))"
}

# One drive: the file, then the file's worked example: a speed and the word it gives, forward
# and reverse, and the rpm that one unit of the output speed register stands for.
check_drive()
{
    local file=$1 fwd_rpm=$2 fwd_word=$3 rev_rpm=$4 rev_word=$5 res=$6 name config speed_line
    local control_fc coil stop_word rev_stop sign reset_word= reset_at
    name=$(basename "$file" .ini)
    echo "--- $name"
    new_comp
    config=$(make_config "../../../configs/drives/$name.ini" Common.ComponentName="$COMP" \
        RS485.SerialDevice="$LINK")
    # An HY drive takes the frequency by its own function, at no address.
    if [ "$(ini_get "$file" RS485 Protocol)" = HY ]; then
        speed_line="^write frequency "
    else
        speed_line="^write registers? $(word_hex "$(ini_get "$file" SpindleRpmIn Address)") = "
    fi
    control_fc=$(($(ini_get "$file" Control FunctionCode)))
    stop_word=$(ini_get "$file" Control StopValue)
    # A file without a reverse word gives it the stop word: run-reverse then stops.
    coil=0
    [ "$control_fc" -eq 5 ] || [ "$control_fc" -eq 15 ] && coil=1
    rev_stop=0
    [ "$coil" -eq 0 ] && [ $((stop_word)) -eq $(($(ini_get "$file" Control RunReverseValue))) ] &&
        rev_stop=1
    sign=
    [ "$(ini_get "$file" SpindleRpmOut Signed)" = 1 ] && sign=-

    # A drive ramps through standstill when it reverses, and at-speed after a reversal waits to
    # see it below the band: 50000 rpm/s is fast, and still slower than two passes.
    sim_start "$config" --strict --accel 50000
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE

    setp spindle.rpm-in "$fwd_rpm"
    setp control.run-forward TRUE
    wait_sim_log "$speed_line$(word_hex "$fwd_word") "
    wait_sim_log '^run forward$'
    wait_for_pin spindle.at-speed TRUE
    wait_until 5 rpm_out_near "$fwd_rpm" "$res" || fail "$name: rpm-out $(getp spindle.rpm-out) at $fwd_rpm rpm"

    setp control.run-forward FALSE
    setp spindle.rpm-in "-$rev_rpm"
    setp control.run-reverse TRUE
    wait_sim_log "$speed_line$(word_hex "$rev_word") "
    if [ "$rev_stop" -eq 0 ]; then
        wait_sim_log '^run reverse$'
        wait_for_pin spindle.at-speed TRUE
        wait_until 5 rpm_out_near "$sign$rev_rpm" "$res" ||
            fail "$name: rpm-out $(getp spindle.rpm-out) at -$rev_rpm rpm"
        setp control.run-reverse FALSE
    fi
    wait_sim_log '^run stop$'
    wait_for_pin spindle.rpm-out 0
    # A reverse that the file sends as the stop word reaches no speed; a stop is at rest once
    # the spindle reads 0, and LinuxCNC may feed or probe again.
    [ "$rev_stop" -eq 0 ] || pin_stays spindle.at-speed FALSE 0.3
    setp control.run-reverse FALSE
    wait_for_pin spindle.at-speed TRUE

    # The trip stops the drive; the fault reset, written where the file says, clears it.
    if [ "$coil" -eq 1 ]; then
        reset_at=$(ini_get "$file" Control FaultResetCoil)
        [ -z "$reset_at" ] || reset_word="^write coils? $(word_hex "$reset_at") = TRUE$"
    else
        reset_at=$(ini_get "$file" Control FaultResetAddress)
        [ -n "$reset_at" ] || reset_at=$(ini_get "$file" Control Address)
        reset_word=$(ini_get "$file" Control FaultResetValue)
        [ -z "$reset_word" ] ||
            reset_word="^write registers? $(word_hex "$reset_at") = $(word_hex "$reset_word") "
    fi
    if [ -n "$reset_word" ]; then
        sim_send trip 5
        wait_sim_log '^fault trip 5 '
        setp control.fault-reset TRUE
        wait_sim_log "$reset_word"
        wait_sim_log '^trip cleared$'
        wait_for_pin control.fault-reset FALSE
    fi

    expect_eq "$name: requests outside the file" 0 "$(sim_log_count '^exception ')"
    expect_eq "$name: rs485.error-count" 0 "$(getp rs485.error-count)"
    tornix_stop
    expect_orderly_stop
    sim_stop
}

# file | forward rpm | its word | reverse rpm | its word | rpm per unit of rpm-out
rows=$T/rows
cat >"$rows" <<'ROWS'
delta-vfd         24000 40000 12000 20000 0.6
fuling-dzb        24000 10000 12000 5000  0.6
hitachi-wj200     24000 40000 12000 20000 0.6
huanyang-gt       24000 10000 12000 5000  0.6
huanyang-hy       24000 40000 12000 20000 0.6
huanyang-p2a      24000 10000 12000 5000  1
mitsubishi-fr-e700 24000 40000 12000 20000 0.6
nowforever        24000 4000  12000 2000  0.6
powtran-pi500     24000 10000 12000 5000  0.6
siemens-v20       24000 16384 12000 8192  1.47
soyan-svd-ps      24000 10000 12000 5000  0.6
sunfar-e300       24000 4000  12000 2000  6
toshiba-vf-s11    24000 40000 12000 20000 0.6
yalang-yl620      24000 4000  12000 2000  6
yaskawa-v1000     24000 40000 12000 20000 0.6
ROWS

# Every profile has its row, and every row its profile.
expect_eq "the profiles of configs/drives" \
    "$(cd "$drives_dir" && ls -1 *.ini | sed 's/\.ini$//' | sort)" "$(awk '{ print $1 }' "$rows" | sort)"

while read -r -u 3 name fwd_rpm fwd_word rev_rpm rev_word res; do
    case " ${DRIVES:-$name} " in *" $name "*) ;; *) continue ;; esac
    check_drive "$drives_dir/$name.ini" "$fwd_rpm" "$fwd_word" "$rev_rpm" "$rev_word" "$res"
done 3<"$rows"
