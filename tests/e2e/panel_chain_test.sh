# The generated postgui file in a real-time HAL between tornix, run against tornix-sim, and the
# generated panel in the real PyVCP: every net made, values from the drive shown on the panel,
# and a real click on FAULT RESET reaching the drive through the two-second oneshot.
source "${E2E_DIR:?}/lib.sh" || exit 1
source "$E2E_DIR/panel-lib.sh" || exit 1
e2e_begin panel-chain
panel_begin

config=$(gen_config panel.ini)
"$TORNIX" -V "$config" >"$T/panel.xml" || fail "tornix -V failed"
"$TORNIX" -P "$config" >"$T/postgui.hal" || fail "tornix -P failed"

sim_start "$config" --accel 0 --set fault-code=3 --set dc-volts=2305 --set torque=1234 \
    --set ready=0x0004 --set alarm=1
tornix_start "$config"
wait_for_pin rs485.is-connected TRUE

# The postgui file names the panel's pins pyvcp.*, so the panel is the component pyvcp.
xvfb_start
pyvcp_start pyvcp "$T/panel.xml"
rt_start
postgui_run "$T/postgui.hal"
rt_run start || fail "halcmd start failed"
halcmd show sig | filter_postgui_sigs >"$T/signals"
expect_file "$FIXTURES/gen/panel-signals.golden" "$T/signals"

# Drive values reach the panel's pins and are shown on it: pin, value.
panel_pin_is()
{
    [ "$(halcmd getp "pyvcp.$1")" = "$2" ]
}
check_panel()
{
    while read -r pin value; do
        wait_until 5 panel_pin_is "$pin" "$value" ||
            fail "pyvcp.$pin is '$(halcmd getp "pyvcp.$pin")', never '$value'"
    done
}
setp spindle.rpm-in 1500
setp control.run-forward TRUE
check_panel <<'ROWS'
rpm-out 1500
is-connected TRUE
error-count 0
last-error 0
fault-code 3
dc-volts 230.5
torque 1234
ready TRUE
alarm TRUE
ROWS
sim_set fault-code=0x0102
sim_set dc-volts=4017
sim_set torque=77
sim_set ready=0x0003
sim_set alarm=FALSE
check_panel <<'ROWS'
fault-code 258
dc-volts 401.7
torque 77
ready FALSE
alarm FALSE
ROWS
# The panel redraws its numbers every 100 ms.
shows_values()
{
    panel_texts >"$T/texts"
    cmp -s "$FIXTURES/gen/panel-values.golden" "$T/texts"
}
wait_until 5 shows_values || expect_file "$FIXTURES/gen/panel-values.golden" "$T/texts"

# A click as long as a person's: the drive gets the fault reset word, and the oneshot holds
# the request for its two seconds after the button is up again.
expect_eq "fault resets before the click" 0 "$(sim_log_count '^fault reset ')"
expect_eq "fault-reset-delay.out before the click" FALSE "$(halcmd getp fault-reset-delay.out)"
where=$("${PANEL_X[@]}" where pyvcp "FAULT RESET") || fail "no FAULT RESET button"
clicked=$(now_ms)
xdotool mousemove $where mousedown 1 sleep 0.1 mouseup 1 || fail "xdotool cannot click"
wait_sim_log '^write register 0x2000 = 0x0007 \(7\)$' 5
wait_sim_log '^fault reset 1$' 5
expect_eq "pyvcp.fault-reset after the click" FALSE "$(halcmd getp pyvcp.fault-reset)"
# tornix clears its fault-reset input after each delivery and the oneshot sets it again every
# servo period, so the pulse is watched on out-not, which only the oneshot writes.
since_click_ge()
{
    [ $(($(now_ms) - clicked)) -ge "$1" ]
}
pulse_over()
{
    [ "$(halcmd getp fault-reset-delay.out-not)" = TRUE ]
}
wait_until 3 since_click_ge 1000
pulse_over && fail "the oneshot pulse ended within a second"
early=$(sim_log_count '^fault reset ')
wait_until 5 pulse_over || fail "the oneshot never ended its pulse"
held=$(($(now_ms) - clicked))
[ "$held" -ge 1900 ] || fail "the fault reset request lasted only $held ms"
late=$(sim_log_count '^fault reset ')
[ "$late" -gt "$early" ] || fail "no fault reset reached the drive in the second half of the pulse"
wait_for_pin control.fault-reset FALSE 2
run_word_again()
{
    sim_lines_after '^write register 0x2000 = 0x0007' | grep -q '^write register 0x2000 = 0x0001 '
}
wait_until 5 run_word_again || fail "no run word after the fault reset"
# No more fault resets once the pulse is over: twenty more requests go by without one.
resets=$(sim_log_count '^fault reset ')
requests=$(sim_requests)
requests_above()
{
    [ "$(sim_requests)" -gt "$1" ]
}
wait_until 5 requests_above $((requests + 20)) || fail "the drive got no more requests"
expect_eq "fault resets after the pulse" "$resets" "$(sim_log_count '^fault reset ')"

pyvcp_stop
tornix_stop
expect_orderly_stop
postgui_undo
rt_stop
sim_stop
