# A drive run by coils: run, direction and fault reset coils, with both coil function codes.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin coil

# Each row: [Control] FunctionCode, [SpindleRpmIn] FunctionCode, the sim's words for those
# writes, and whether FaultResetCoil is configured.
rows="0x05 0x06 coil register yes
0x0F 0x10 coils registers no"

direction_coil_is()
{
    [ "$(grep -E "^$coil 0x0002 = " "$SIM_LOG" | tail -n 1)" = "$coil 0x0002 = $1" ]
}

while read -r -u 3 control_fc speed_fc coil_word register_word fault_reset; do
    coil="write $coil_word"
    new_comp
    edits=(Control.FunctionCode=$control_fc SpindleRpmIn.FunctionCode=$speed_fc)
    [ "$fault_reset" = yes ] || edits+=(Control.FaultResetCoil)
    config=$(make_config coil.ini "${edits[@]}")
    sim_start "$config" --accel 0
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE

    # Stopped: the slowest speed, and both coils FALSE.
    wait_sim_log "^write $register_word 0x0100 = 0x012C \(300\)$"
    wait_sim_log "^$coil 0x0002 = FALSE$"
    wait_sim_log "^$coil 0x0001 = FALSE$"

    # Reverse: direction TRUE, run TRUE, the speed read back.
    setp spindle.rpm-in 6000
    setp control.run-reverse TRUE
    wait_sim_log "^write $register_word 0x0100 = 0x1770 \(6000\)$"
    wait_sim_log "^$coil 0x0002 = TRUE$"
    wait_sim_log "^$coil 0x0001 = TRUE$"
    wait_sim_log '^run reverse$'
    wait_for_pin spindle.rpm-out 6000
    wait_for_pin spindle.at-speed TRUE

    # Both run pins: still reverse, at speed again once judged for the new pins. Then forward
    # alone.
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE
    direction_coil_is TRUE || fail "direction coil not TRUE with both run pins"
    setp control.run-reverse FALSE
    wait_sim_log '^run forward$'
    wait_until 2 direction_coil_is FALSE || fail "direction coil not FALSE for forward"

    # Fault reset: the coil written TRUE once, the pin cleared, and the coil FALSE in the next
    # pass; or nothing at all.
    setp control.fault-reset TRUE
    if [ "$fault_reset" = yes ]; then
        wait_sim_log "^$coil 0x0003 = TRUE$"
        wait_sim_log '^fault reset 1$'
        wait_for_pin control.fault-reset FALSE
        wait_sim_log "^$coil 0x0003 = FALSE$"
        pin_stays control.fault-reset FALSE 0.2
        expect_eq "fault reset coil writes" "TRUE FALSE" \
            "$(grep -E "^$coil 0x0003 = " "$SIM_LOG" | cut -d' ' -f5 | xargs)"
    else
        pin_stays control.fault-reset TRUE 0.3
        expect_eq "fault reset coil writes" 0 "$(sim_log_count "^$coil 0x0003 = ")"
        setp control.fault-reset FALSE
    fi
    expect_eq "run state" "run forward" "$(grep '^run ' "$SIM_LOG" | tail -n 1)"

    # Stop: run FALSE, the spindle down.
    setp control.run-forward FALSE
    wait_sim_log '^run stop$'
    wait_for_pin spindle.rpm-out 0
    # At rest after the stop: LinuxCNC may feed or probe again.
    wait_for_pin spindle.at-speed TRUE

    expect_eq "rs485.error-count" 0 "$(getp rs485.error-count)"
    tornix_stop
    expect_orderly_stop
    sim_stop
done 3<<<"$rows"
