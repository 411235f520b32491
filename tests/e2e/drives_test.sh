# Every drive profile of configs/drives against tornix-sim --strict playing that very file (and,
# where the row says so, the drive's manual: --model): forward to a speed and at-speed,
# reverse, stop, and a trip cleared by the fault reset where the drive has one. The speed word
# that reaches the drive is the one of the file's worked example (two's complement where it is
# signed); rpm-out comes back within the drive's resolution. A direction register turns only
# with the drive stopped or starting; a start sequence goes out in order before every run, and
# again after a trip while running; action coils are written ON, one per command. A pass at
# speed makes the row's number of requests (fewer where the file sets ReadBlocks), and the
# drive's model serves every block the file reads: a refused one would be a wrong file or a
# wrong model.
# DRIVES="a b" runs only those.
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

# The hex of a number as tornix-sim prints it (a negative one in two's complement).
word_hex()
{
    printf '0x%04X' "$(($1 & 0xFFFF))"
}

# The number of lines the sim has printed: a mark for the three below.
sim_mark()
{
    wc -l <"$SIM_LOG"
}

# MARK UNTIL BAD: true when a line matching BAD comes after line MARK and before the first
# line matching UNTIL.
sim_before()
{
    tail -n +"$(($1 + 1))" "$SIM_LOG" | awk -v until="$2" -v bad="$3" \
        '$0 ~ bad { found = 1; exit } $0 ~ until { exit } END { exit !found }'
}

# MARK REGEX: true when a line after line MARK matches REGEX.
sim_after()
{
    tail -n +"$(($1 + 1))" "$SIM_LOG" | grep -qE "$2"
}

# ADDRESS MARK: the words written to register ADDRESS after line MARK, repeats dropped, each
# followed by a blank.
words_at()
{
    tail -n +"$(($2 + 1))" "$SIM_LOG" |
        sed -n "s/^write registers\{0,1\} $(word_hex "$1") = \(0x[0-9A-F]*\) .*/\1/p" | uniq |
        tr '\n' ' '
}

# The requests of the sim's last whole pass, from its status line.
pass_requests()
{
    local before
    before=$(sim_log_count '^status ')
    sim_send status
    wait_until 5 sim_log_count_above '^status ' "$before" || fail "no status line"
    grep '^status ' "$SIM_LOG" | tail -n 1 | sed -n 's/.* requests-per-pass=\([0-9]*\)$/\1/p'
}

# One drive: the file, then the file's worked example: a speed and the word it gives, forward
# and reverse, the rpm that one unit of the output speed register stands for, whether
# tornix-sim plays the drive's model, and the requests of a pass at speed.
check_drive()
{
    local file=$1 fwd_rpm=$2 fwd_word=$3 rev_rpm=$4 rev_word=$5 res=$6 sim=$7 requests=$8
    local name config
    local speed_line control_fc coil stop_word rev_stop sign reset_word='' reset_at model=''
    local control_at dir_at fwd_dir rev_dir seq='' run_word w mark fwd_coil rev_coil stop_coil
    local reset_hex=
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
    [ "$sim" = model ] && model="--model $name"
    control_at=$(ini_get "$file" Control Address)
    dir_at=$(ini_get "$file" Control DirectionAddress)
    fwd_dir=$(ini_get "$file" Control ForwardValue)
    rev_dir=$(ini_get "$file" Control ReverseValue)
    # The start sequence and the run word as the sim prints them.
    for w in $(ini_get "$file" Control StartSequence | tr ',' ' '); do
        seq="$seq$(word_hex "$w") "
    done
    [ "$coil" -eq 1 ] || run_word=$(word_hex "$(ini_get "$file" Control RunForwardValue)")
    fwd_coil=$(ini_get "$file" Control RunForwardCoil)
    rev_coil=$(ini_get "$file" Control RunReverseCoil)
    stop_coil=$(ini_get "$file" Control StopCoil)

    # A drive ramps through standstill when it reverses, and at-speed after a reversal waits to
    # see it below the band: 50000 rpm/s is fast, and still slower than two passes.
    # shellcheck disable=SC2086 # $model is an option and its value, or nothing
    sim_start "$config" --strict --accel 50000 $model
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE

    setp spindle.rpm-in "$fwd_rpm"
    setp control.run-forward TRUE
    wait_sim_log "$speed_line$(word_hex "$fwd_word") "
    wait_sim_log '^run forward$'
    wait_for_pin spindle.at-speed TRUE
    wait_until 5 rpm_out_near "$fwd_rpm" "$res" || fail "$name: rpm-out $(getp spindle.rpm-out) at $fwd_rpm rpm"
    # From the start on: stop words, then the sequence in order, then the run word.
    [ -z "$seq" ] || [[ "$(words_at "$control_at" 0)" =~ ^($(word_hex "$stop_word") )*"$seq$run_word "$ ]] ||
        fail "$name: control words up to the run: $(words_at "$control_at" 0)"
    [ -z "$fwd_coil" ] || wait_sim_log "^write coils? $(word_hex "$fwd_coil") = TRUE$"
    # A few passes more at speed, so that the last whole one is of the plan as it now stands.
    sleep 0.3
    expect_eq "$name: requests of a pass at speed" "$requests" "$(pass_requests)"
    expect_eq "$name: blocks the drive refuses" "" "$(grep 'refuses function' "$TX_ERR")"

    mark=$(sim_mark)
    setp control.run-forward FALSE
    setp spindle.rpm-in "-$rev_rpm"
    setp control.run-reverse TRUE
    wait_sim_log "$speed_line$(word_hex "$rev_word") "
    if [ "$rev_stop" -eq 0 ]; then
        wait_sim_log '^run reverse$'
        # A run word that went before its direction word would have run forward first.
        ! sim_before "$mark" '^run reverse$' '^run forward$' || fail "$name: forward on the way to reverse"
        [ -z "$dir_at" ] || wait_sim_log "^write registers? $(word_hex "$dir_at") = $(word_hex "${rev_dir:-1}") "
        [ -z "$rev_coil" ] || wait_sim_log "^write coils? $(word_hex "$rev_coil") = TRUE$"
        wait_for_pin spindle.at-speed TRUE
        wait_until 5 rpm_out_near "$sign$rev_rpm" "$res" ||
            fail "$name: rpm-out $(getp spindle.rpm-out) at -$rev_rpm rpm"
        mark=$(sim_mark)
        setp control.run-reverse FALSE
    fi
    wait_sim_log '^run stop$'
    wait_for_pin spindle.rpm-out 0
    # The stop goes before the direction turns back: the drive never runs forward here.
    ! sim_before "$mark" '^run stop$' '^run forward$' || fail "$name: forward on the way to the stop"
    [ -z "$dir_at" ] || wait_sim_log "^write registers? $(word_hex "$dir_at") = $(word_hex "${fwd_dir:-0}") "
    [ -z "$stop_coil" ] || wait_sim_log "^write coils? $(word_hex "$stop_coil") = TRUE$"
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
        [ -z "$reset_word" ] || reset_hex=$(word_hex "$reset_word")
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

    # A start sequence again after a stop, and after a trip while running: the drive runs again
    # on the held command once the reset is through, and at-speed waits for it.
    if [ -n "$seq" ]; then
        mark=$(sim_mark)
        setp spindle.rpm-in "$fwd_rpm"
        setp control.run-forward TRUE
        wait_for_pin spindle.at-speed TRUE
        [[ "$(words_at "$control_at" "$mark")" =~ ^($(word_hex "$stop_word") )*"$seq$run_word "$ ]] ||
            fail "$name: control words after a stop: $(words_at "$control_at" "$mark")"
    fi
    if [ -n "$seq" ] && [ -n "$reset_hex" ]; then
        mark=$(sim_mark)
        sim_send trip 6
        wait_sim_log '^fault trip 6 '
        wait_for_pin spindle.at-speed FALSE
        setp control.fault-reset TRUE
        wait_until 10 sim_log_count_above '^trip cleared$' 1 || fail "$name: the second trip stays"
        wait_for_pin spindle.at-speed TRUE
        wait_until 5 rpm_out_near "$fwd_rpm" "$res" || fail "$name: rpm-out $(getp spindle.rpm-out) after the reset"
        [[ "$(words_at "$control_at" "$mark")" =~ "$reset_hex $seq$run_word "$ ]] ||
            fail "$name: control words after a trip while running: $(words_at "$control_at" "$mark")"
        setp control.run-forward FALSE
        wait_for_pin spindle.at-speed TRUE
    fi
    # One coil per action, each written ON: none is ever written OFF.
    [ -z "$fwd_coil" ] || expect_eq "$name: action coils written OFF" 0 \
        "$(sim_log_count "^write coils? ($(word_hex "$fwd_coil")|$(word_hex "$rev_coil")|$(word_hex "$stop_coil")) = FALSE$")"

    expect_eq "$name: requests outside the file" 0 "$(sim_log_count '^exception ')"
    expect_eq "$name: rs485.error-count" 0 "$(getp rs485.error-count)"

    # The stop on exit leaves the drive stopped: from a run, and from the middle of a start
    # sequence, which ends with the stop word whatever its step.
    mark=$(sim_mark)
    setp spindle.rpm-in "$fwd_rpm"
    setp control.run-forward TRUE
    if [ -n "$seq" ]; then
        wait_until 5 sim_after "$mark" "^write registers? $(word_hex "$control_at") = ${seq%% *} " ||
            fail "$name: no start sequence for the last run"
    else
        wait_for_pin spindle.at-speed TRUE
    fi
    tornix_stop
    expect_orderly_stop
    expect_eq "$name: the drive after tornix's exit" "run stop" "$(grep '^run ' "$SIM_LOG" | tail -n 1)"
    [ -z "$seq" ] || [[ "$(words_at "$control_at" "$mark")" == *"$(word_hex "$stop_word") " ]] ||
        fail "$name: control words up to the exit: $(words_at "$control_at" "$mark")"
    sim_stop
}

# file | forward rpm | its word | reverse rpm | its word | rpm per unit of rpm-out | the sim
# plays the drive's model (--model) or the file alone | requests of a pass at speed
rows=$T/rows
cat >"$rows" <<'ROWS'
abb-acs355        24000 20000 12000 -10000 6   model 8
abb-acs580        24000 20000 12000 -10000 0.6 model 5
automationdirect-gs2 24000 4000 12000 2000 6   model 4
automationdirect-gs4 24000 40000 12000 20000 6 model 8
delta-vfd         24000 40000 12000 20000 0.6  model 8
fuling-dzb        24000 10000 12000 5000  0.6  file 8
hitachi-wj200     24000 40000 12000 20000 0.6  model 9
huanyang-gt       24000 10000 12000 5000  0.6  model 9
huanyang-h100     24000 4000  12000 2000  6    model 6
huanyang-hy       24000 40000 12000 20000 0.6  file 9
huanyang-p2a      24000 10000 12000 5000  1    file 5
mitsubishi-fr-e700 24000 40000 12000 20000 0.6 file 7
nowforever        24000 4000  12000 2000  0.6  file 5
powtran-pi500     24000 10000 12000 5000  0.6  file 6
schneider-atv12   24000 4000  12000 2000  6    model 5
siemens-v20       24000 16384 12000 8192  1.47 file 8
soyan-svd-ps      24000 10000 12000 5000  0.6  file 9
sunfar-e300       24000 4000  12000 2000  6    file 6
toshiba-vf-s11    24000 40000 12000 20000 0.6  model 8
yalang-yl620      24000 4000  12000 2000  6    file 3
yaskawa-v1000     24000 40000 12000 20000 0.6  file 7
ROWS

# Every profile has its row, and every row its profile.
expect_eq "the profiles of configs/drives" \
    "$(cd "$drives_dir" && ls -1 *.ini | sed 's/\.ini$//' | sort)" "$(awk '{ print $1 }' "$rows" | sort)"

while read -r -u 3 name fwd_rpm fwd_word rev_rpm rev_word res sim requests; do
    case " ${DRIVES:-$name} " in *" $name "*) ;; *) continue ;; esac
    check_drive "$drives_dir/$name.ini" "$fwd_rpm" "$fwd_word" "$rev_rpm" "$rev_word" "$res" "$sim" \
        "$requests"
done 3<"$rows"
