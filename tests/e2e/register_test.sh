# A drive run by a command word: the speed and command words that reach it, the spindle read
# back, at-speed, fault reset, and the user parameters.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin register

config=$(make_config register.ini)
sim_start "$config" --accel 6000 --set fault-code=3 --set dc-volts=3105 --set torque=0xFFF6 \
    --set ready=0x0006 --set alarm=1
tornix_start "$config"
wait_for_pin rs485.is-connected TRUE

# Stopped: the slowest speed, 100 rpm x 100 / 60, and the stop word.
wait_sim_log '^write register 0x2001 = 0x00A6 \(166\)$'
wait_sim_log '^write register 0x2000 = 0x0005 \(5\)$'
expect_eq "rpm-out while stopped" 0 "$(getp spindle.rpm-out)"
# At rest once a reading after the stop word shows it.
wait_for_pin spindle.at-speed TRUE

# The parameters as the sim started them, then as it changes them: pin, value.
check_parameters()
{
    while read -r pin value; do
        wait_for_pin "parameters.$pin" "$value" 2
    done
}
check_parameters <<'ROWS'
fault-code 3
dc-volts 310.5
torque 6552
ready TRUE
ready-not FALSE
alarm TRUE
alarm-not FALSE
ROWS
sim_set fault-code=0x0102
sim_set dc-volts=0
sim_set torque=1234
sim_set ready=0x0003
sim_set alarm=FALSE
check_parameters <<'ROWS'
fault-code 258
dc-volts 0
torque 123
ready FALSE
ready-not TRUE
alarm FALSE
alarm-not TRUE
ROWS
# By group name, and by address.
sim_set FaultCode=4
wait_for_pin parameters.fault-code 4 2
sim_set reg:0x3100=9
sim_set coil:0x0010=TRUE
check_parameters <<'ROWS'
fault-code 9
alarm TRUE
alarm-not FALSE
ROWS

# Forward at 1500 rpm, 2500 in the speed register, on a ramp slow enough to be watched.
sim_send accel 1500
wait_sim_log '^accel 1500$'
setp spindle.rpm-in 1500
setp control.run-forward TRUE
wait_sim_log '^write register 0x2001 = 0x09C4 \(2500\)$'
wait_sim_log '^write register 0x2000 = 0x0001 \(1\)$'
wait_sim_log '^run forward$'

# Samples of at-speed and rpm-out together: never at speed outside 2 % of 1500, and the ramp
# seen on its way.
ramp=$T/ramp
: >"$ramp"
sample_ramp()
{
    halcmd show pin "$COMP.spindle" |
        awk '$5 ~ /at-speed$/ { a = $4 } $5 ~ /rpm-out$/ { r = $4 } END { print a, r }' >>"$ramp"
    tail -n 1 "$ramp" | grep -q '^TRUE 1500$'
}
wait_until 5 sample_ramp || fail "never at speed at 1500 rpm: $(tail -n 1 "$ramp")"
awk '$1 == "TRUE" && ($2 < 1470 || $2 > 1530) { bad = 1 } $1 == "FALSE" && $2 > 0 && $2 < 1470 { on_way++ }
    END { exit bad || on_way < 3 }' "$ramp" || fail "at-speed against rpm-out: $(cat "$ramp")"
wait_sim_log '^speed reached 1500 rpm$'

# Reverse at -3000 rpm: the magnitude is commanded and read back.
sim_send accel 20000
setp control.run-forward FALSE
setp control.run-reverse TRUE
setp spindle.rpm-in -3000
wait_sim_log '^write register 0x2001 = 0x1388 \(5000\)$'
wait_sim_log '^write register 0x2000 = 0x0002 \(2\)$'
wait_sim_log '^run reverse$'
wait_for_pin spindle.rpm-out 3000
wait_for_pin spindle.at-speed TRUE
wait_sim_log '^speed reached -3000 rpm$'

# Fault reset: the word goes once, the pin is cleared, and the run word follows again.
setp control.fault-reset TRUE
wait_sim_log '^write register 0x2000 = 0x0007 \(7\)$'
wait_sim_log '^fault reset 1$'
wait_for_pin control.fault-reset FALSE
run_word_again()
{
    sim_lines_after '^write register 0x2000 = 0x0007' | grep -q '^write register 0x2000 = 0x0002 '
}
wait_until 5 run_word_again || fail "no run word after the fault reset"
expect_eq "fault reset words" 1 "$(sim_log_count '^write register 0x2000 = 0x0007 ')"
expect_eq "run state after the fault reset" "run reverse" "$(grep '^run ' "$SIM_LOG" | tail -n 1)"

# Stop: the stop word, the spindle down, at-speed on again at rest.
setp control.run-reverse FALSE
wait_sim_log '^run stop$'
wait_for_pin spindle.rpm-out 0
wait_for_pin spindle.at-speed TRUE

# Above MaxSpeedRPM: 24000 rpm is commanded, 40000 in the register, and at-speed judges the
# drive against the 24000 it runs at.
sim_send accel 0
setp spindle.rpm-in 30000
setp control.run-forward TRUE
wait_sim_log '^write register 0x2001 = 0x9C40 \(40000\)$'
wait_for_pin spindle.rpm-out 24000
wait_for_pin spindle.at-speed TRUE
setp spindle.rpm-in 24000
pin_stays spindle.at-speed TRUE 0.2

expect_eq "rs485.error-count" 0 "$(getp rs485.error-count)"
expect_eq "rs485.last-error" 0 "$(getp rs485.last-error)"
tornix_stop
expect_orderly_stop
sim_stop
