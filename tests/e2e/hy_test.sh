# A Huanyang HY drive on its own protocol, played by tornix-sim: forward at a speed and at
# speed, the control status on its pins, reverse, stop, a trip, an unplug and a replug, the
# stop on SIGTERM, the frames in the traces, and two HY drives on one line.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin hy

new_comp
config=$(make_config hy.ini)
sim_start "$config" --protocol hy --accel 30000
tornix_start "$config" -d
wait_for_pin rs485.is-connected TRUE
# What the drive holds: PD005 at 400.00 Hz, its DC bus at 311.0 V.
wait_for_pin parameters.max-hz 400
expect_eq "dc-volts" 311 "$(getp parameters.dc-volts)"

# Each row: run pin | rpm | the sim's line | rpm-out | running | reverse.
while IFS='|' read -r -u 3 pin rpm line out running reverse; do
    setp control.run-forward FALSE
    setp control.run-reverse FALSE
    setp spindle.rpm-in "$rpm"
    [ "$pin" = none ] || setp "control.$pin" TRUE
    wait_sim_log "^$line\$"
    wait_for_pin spindle.rpm-out "$out"
    wait_for_pin spindle.at-speed TRUE
    wait_for_pin parameters.running "$running"
    wait_for_pin parameters.reverse "$reverse"
    expect_eq "rotation at $rpm $pin" "${out#-}" "$(getp parameters.rotation)"
done 3<<'ROWS'
run-forward|12000|run forward|12000|TRUE|FALSE
run-reverse|6000|run reverse|6000|TRUE|TRUE
none|6000|run stop|0|FALSE|FALSE
ROWS
expect_eq "error-count through the runs" 0 "$(getp rs485.error-count)"

# The frames go in the traces: the frequency of 12000 rpm (20000, 0x4E20) and the forward byte,
# each in the pass that the command came in.
grep -qF '[01][05][02][4E][20]' "$TX_OUT" || fail "no frequency frame in the trace"
grep -qF '[01][03][01][01]' "$TX_OUT" || fail "no forward frame in the trace"

# A trip: the spindle stops, tornix stays connected; the keypad's reset lets it run again.
setp spindle.rpm-in 9000
setp control.run-forward TRUE
wait_for_pin spindle.at-speed TRUE
sim_send trip 5
wait_sim_log '^fault trip 5 \(count 1\)$'
wait_for_pin spindle.rpm-out 0
wait_for_pin spindle.at-speed FALSE
wait_for_pin parameters.running FALSE
expect_eq "is-connected while tripped" TRUE "$(getp rs485.is-connected)"
sim_send reset
wait_sim_log '^trip cleared$'
wait_for_pin spindle.rpm-out 9000
wait_for_pin spindle.at-speed TRUE

# Unplugged and plugged in again: is-connected goes and comes back, and the drive gets the
# command of the moment.
sim_send unplug 800
wait_sim_log '^fault unplug '
wait_for_pin rs485.is-connected FALSE
setp control.run-forward FALSE
setp control.run-reverse TRUE
wait_sim_log '^replug device '
wait_for_pin rs485.is-connected TRUE
wait_for_pin spindle.rpm-out 9000
wait_for_pin parameters.reverse TRUE

# SIGTERM: the stop byte is the last word to the drive.
stops=$(sim_log_count '^write control 0x08$')
tornix_stop
expect_eq "tornix exit status" 0 "$(cat "$TX_STATUS")"
[ "$(sim_log_count '^write control 0x08$')" -gt "$stops" ] || fail "no stop byte at the end"
expect_eq "the last control byte" "write control 0x08" "$(grep '^write control ' "$SIM_LOG" | tail -n 1)"
sim_send status
wait_sim_log '^status '
expect_eq "the drive after SIGTERM" "status run=stop" "$(grep '^status ' "$SIM_LOG" | tail -n 1 | cut -d' ' -f1-2)"
sim_stop

# Two HY drives on one line: each follows its own pins.
new_comp
C1=$COMP
C2=${COMP}b
first=$(make_config hy.ini)
sed -e "s/^ComponentName=.*/ComponentName=$C2/" -e 's/^SlaveAddress=1$/SlaveAddress=2/' \
    "$first" >"$T/second.ini"
sim_start "$first" "$T/second.ini" --accel 0
wait_sim_log '^serving slave 2$'
tornix_start "$first" "$T/second.ini"
setp spindle.rpm-in 12000
setp control.run-forward TRUE
halcmd setp "$C2.spindle.rpm-in" 3000
halcmd setp "$C2.control.run-reverse" TRUE
wait_for_pin spindle.at-speed TRUE
wait_until 10 test "$(halcmd getp "$C2.spindle.at-speed")" = TRUE || fail "$C2 never at speed"
expect_eq "rpm-out of $C1" 12000 "$(getp spindle.rpm-out)"
expect_eq "rpm-out of $C2" 3000 "$(halcmd getp "$C2.spindle.rpm-out")"
# The control status comes with the reply to a control byte: the pin has it from the pass
# after the one that sent it.
wait_until 5 test "$(halcmd getp "$C2.parameters.reverse")" = TRUE ||
    fail "reverse of $C2: $(halcmd getp "$C2.parameters.reverse")"
expect_eq "reverse of $C1" FALSE "$(getp parameters.reverse)"
tornix_stop
expect_orderly_stop
sim_stop
