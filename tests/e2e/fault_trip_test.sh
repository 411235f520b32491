# A drive that trips: its fault register shows on its pin, the spindle stops and run commands
# do nothing until a fault reset through control.fault-reset; then it runs again. The line is
# fine all along, so is-connected stays TRUE and no error is counted.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-trip

# Each row: fixture | how it trips (a command, or --trip at start) | code |
# the fault reset the drive gets | the run command it gets.
while IFS='|' read -r -u 3 fixture how code reset run; do
    new_comp
    config=$(make_config "$fixture")
    if [ "$fixture" = coil.ini ]; then
        printf '\n[DriveFault]\nAddress=0x0300\nPinType=u32\nPinName=fault-code\n' >>"$config"
    fi
    trip_option=()
    [ "$how" = command ] || trip_option=($how)
    sim_start "$config" --accel 0 --fault-param fault-code "${trip_option[@]}"
    tornix_start "$config"
    setp spindle.rpm-in 1500
    setp control.run-forward TRUE
    if [ "$how" = command ]; then
        wait_for_pin spindle.at-speed TRUE
        expect_eq "fault code before the trip" 0 "$(getp parameters.fault-code)"
        sim_send "trip $code"
    fi
    wait_sim_log "^fault trip $code \\(count 1\\)\$"
    e0=$(getp rs485.error-count)

    wait_for_pin parameters.fault-code "$code"
    wait_for_pin spindle.rpm-out 0
    wait_for_pin spindle.at-speed FALSE
    # tornix keeps asking the drive to run; the drive stays stopped.
    runs=$(sim_log_count "$run")
    pin_stays spindle.rpm-out 0 1
    [ "$(sim_log_count "$run")" -gt $((runs + 2)) ] || fail "no run commands while tripped"
    sim_send status
    wait_sim_log '^status '
    expect_eq "the drive while tripped" "status run=stop" "$(grep '^status ' "$SIM_LOG" | cut -d' ' -f1-2)"
    expect_eq "is-connected while tripped" TRUE "$(getp rs485.is-connected)"
    expect_eq "control.fault-reset while tripped" FALSE "$(getp control.fault-reset)"

    asked=$(now_ms)
    setp control.fault-reset TRUE
    wait_sim_log '^trip cleared$'
    wait_for_pin control.fault-reset FALSE
    wait_for_pin parameters.fault-code 0
    wait_for_pin spindle.at-speed TRUE
    back=$(($(now_ms) - asked))
    expect_eq "rpm-out after the fault reset" 1500 "$(getp spindle.rpm-out)"
    expect_eq "fault reset and run again" "$reset
fault reset 1
trip cleared
run forward" "$(sim_lines_after "^fault trip $code " |
        grep -E "^($(sed 's/[()]/\\&/g' <<<"$reset")|fault reset|trip cleared|run forward)" |
        uniq | sed -n '1,4p')"
    expect_eq "rs485.error-count through the trip" "$e0" "$(getp rs485.error-count)"
    echo "recovery: $fixture, trip by $how: at speed $back ms after control.fault-reset"
    tornix_stop
    expect_orderly_stop
    sim_stop
done 3<<'ROWS'
register.ini|command|42|write register 0x2000 = 0x0007 (7)|^write register 0x2000 = 0x0001
coil.ini|command|42|write coil 0x0003 = TRUE|^write coil 0x0001 = TRUE
register.ini|--trip 7|7|write register 0x2000 = 0x0007 (7)|^write register 0x2000 = 0x0001
ROWS
