# Values side by side: the requests a pass makes with and without ReadBlocks, the same pins
# either way, and a block across a register the drive lacks refused by tornix-sim --strict with
# exception 2, as a real drive refuses it, then read one by one with the pins right.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin blocks

sets=(--set fault-code=7 --set reg:0x2101=0x0013 --set frequency=5000 --set current=0xFF9C
    --set dc-volts=3105 --set ready=1 --set alarm=0 --set hours=65538)
pins=(spindle.rpm-out spindle.at-speed parameters.fault-code parameters.running
    parameters.running-not parameters.reverse parameters.frequency parameters.current
    parameters.dc-volts parameters.ready parameters.alarm parameters.hours)

# The requests of the sim's last whole pass.
pass_requests()
{
    local before
    before=$(sim_log_count '^status ')
    sim_send status
    wait_until 5 sim_log_count_above '^status ' "$before" || fail "no status line"
    grep '^status ' "$SIM_LOG" | tail -n 1 | sed -n 's/.* requests-per-pass=\([0-9]*\)$/\1/p'
}

pin_values()
{
    local pin
    for pin in "${pins[@]}"; do
        echo "$pin $(getp "$pin")"
    done
}

# One run at 1500 rpm: the pins once at speed, and the requests of a pass in $T/requests.
run_at_speed()
{
    local config=$1
    sim_start "$config" --strict --accel 50000 "${sets[@]}"
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE
    setp spindle.rpm-in 1500
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE 5
    wait_for_pin parameters.hours 65538 2
    # A few passes more, so that the last whole one is of the plan as it now stands.
    sleep 0.3
    pass_requests >"$T/requests"
    pin_values >"$T/pins"
    setp control.run-forward FALSE
    wait_for_pin spindle.rpm-out 0 5
    tornix_stop
    expect_eq "tornix exit status" 0 "$(cat "$TX_STATUS")"
    sim_stop
}

# One request per address: 0x2101 once for both of its bits, 9 reads, the speed and the
# control word.
run_at_speed "$(make_config blocks.ini)"
expect_eq "requests of a pass, one per address" 11 "$(cat "$T/requests")"
expect_eq "standard error, one per address" "" "$(cat "$TX_ERR")"
cp "$T/pins" "$T/pins-single"
expect_eq "pins, one per address" "spindle.rpm-out 1500
spindle.at-speed TRUE
parameters.fault-code 7
parameters.running TRUE
parameters.running-not FALSE
parameters.reverse TRUE
parameters.frequency 50
parameters.current -10
parameters.dc-volts 310.5
parameters.ready TRUE
parameters.alarm FALSE
parameters.hours 65538" "$(cat "$T/pins-single")"

# Blocks of 4: 0x2100-0x2103, then 0x2104-0x2106 across the missing 0x2105, which the sim
# refuses; from then on 0x2104 and 0x2106 one by one, the coils in one request, the 32-bit value
# in one: 5 reads and the two writes.
new_comp
run_at_speed "$(make_config blocks.ini RS485.ReadBlocks=4)"
expect_eq "requests of a pass, blocks of 4" 7 "$(cat "$T/requests")"
expect_eq "the refused block, said once" "$TX_NAME: $COMP refuses function 3 for 3 registers from address 8452 (0x2104) in one request (Illegal data address): its values are now read one by one" "$(cat "$TX_ERR")"
expect_eq "pins, blocks of 4" "$(cat "$T/pins-single")" "$(cat "$T/pins")"

# Blocks of 2: none crosses 0x2105 (0x2104 and 0x2106 stay apart): 0x2102-0x2103 with rpm-out
# first, 0x2100-0x2101, 0x2104, 0x2106, the coils, the 32-bit value.
new_comp
run_at_speed "$(make_config blocks.ini RS485.ReadBlocks=2)"
expect_eq "requests of a pass, blocks of 2" 8 "$(cat "$T/requests")"
expect_eq "standard error, blocks of 2" "" "$(cat "$TX_ERR")"
expect_eq "pins, blocks of 2" "$(cat "$T/pins-single")" "$(cat "$T/pins")"
