# The drive is left stopped: the stop command as the last request at every way of being told
# to stop, nothing when the line is gone, a reader of standard output that went away ends
# nothing, the run coil off before the direction changes, each fault reset an edge, and the
# drive's own communication-loss stop when tornix is killed.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin safety

# The drive as each fixture runs it: the stop request, and the writes of the run command.
stop_line_register='^write register 0x2000 = 0x0005 \(5\)$'
stop_line_coil='^write coil 0x0001 = FALSE$'

requests_of()
{
    grep -E '^(read|write) ' "$SIM_LOG"
}

# The time from FROM_MS until the sim has printed COUNT lines matching REGEX, in ms.
ms_until_count()
{
    local from=$1 regex=$2 count=$3 deadline=$(($(now_ms) + 5000))
    until [ "$(sim_log_count "$regex")" -ge "$count" ]; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "tornix-sim never printed /$regex/ $count times"
        sleep 0.002
    done
    echo $(($(now_ms) - from))
}

# ended_by SIGNAL: tornix, told to stop by SIGNAL, has ended and left the HAL.
ended_by()
{
    wait_until 5 tornix_ended || fail "tornix did not end on SIG$1"
    LOADED= TX_PID=
    ! comp_loaded "$COMP" || fail "$COMP is still in the HAL after SIG$1"
}

# start_running FIXTURE [SIM OPTIONS...]: the drive, tornix, and the spindle forward at
# 1500 rpm, at speed.
start_running()
{
    local fixture=$1
    shift
    new_comp
    config=$(make_config "$fixture" ${CONFIG_EDITS:-})
    sim_start "$config" "$@"
    tornix_start "$config" ${TX_KEYS:-}
    setp spindle.rpm-in 1500
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE
}

# Each row: the signal, the fixture, the stop request the drive must receive last.
while read -r -u 3 sig fixture stop_line; do
    start_running "$fixture.ini" --accel 6000
    before=$(sim_log_count "$stop_line")
    asked=$(now_ms)
    kill -"$sig" "$TX_PID"
    took=$(ms_until_count "$asked" "$stop_line" $((before + 1)))
    ended_by "$sig"
    expect_orderly_stop
    expect_eq "the last request after SIG$sig ($fixture)" \
        "$(sed 's/[\\^$]//g' <<<"$stop_line")" "$(requests_of | tail -n 1)"
    wait_sim_log '^run stop$'
    wait_sim_log '^speed reached 0 rpm$'
    echo "SIG$sig, $fixture: the stop request at the drive $took ms after the signal"
    sim_stop
done 3<<EOF
TERM register $stop_line_register
INT register $stop_line_register
HUP register $stop_line_register
QUIT register $stop_line_register
TERM coil $stop_line_coil
INT coil $stop_line_coil
HUP coil $stop_line_coil
QUIT coil $stop_line_coil
EOF

# The line unplugged when the signal comes, and closed by tornix: nothing is sent, the orderly
# stop as ever.
while read -r -u 3 fixture; do
    CONFIG_EDITS=RS485.ConnectionErrorList=5,104 TX_KEYS=-d start_running "$fixture.ini"
    sim_send unplug
    wait_for_pin rs485.is-connected FALSE
    kill -TERM "$TX_PID"
    ended_by TERM
    expect_eq "exit status, unplugged ($fixture)" 0 "$(cat "$TX_STATUS")"
    expect_eq "last line, unplugged ($fixture)" "$TX_NAME: application closed." \
        "$(tail -n 1 "$TX_OUT")"
    # The traces and libmodbus's frame dump show any request made after the close request.
    after=$(sed -n "/^$TX_NAME: close request received\./,\$p" "$TX_OUT" |
        grep -cE "setting|^\[" || true)
    expect_eq "requests after the close request, unplugged ($fixture)" 0 "$after"
    sim_stop
done 3<<EOF
register
coil
EOF

# Standard output into a pipe whose reader has gone: tornix goes on, and ends cleanly.
new_comp
config=$(make_config register.ini)
sim_start "$config"
LOADED=$COMP
halcmd loadusr -Wn "$COMP" bash "$E2E_DIR/capture.sh" "$T/$COMP" bash -c \
    '"$0" -d "$1" | head -c 64 >/dev/null; exit "${PIPESTATUS[0]}"' "$TORNIX" "$config" ||
    fail "halcmd loadusr of $COMP into a pipe failed"
TX_PID=$(tornix_pid)
wait_for_pin rs485.is-connected TRUE
requests=$(sim_requests)
wait_until 5 sim_log_count_above '^(read|write) ' $((requests + 50)) ||
    fail "tornix stopped sending with its reader gone"
tornix_ended && fail "tornix ended with its reader gone, status $(cat "$TX_STATUS")"
kill -TERM "$TX_PID"
ended_by TERM
expect_eq "exit status with the reader gone" 0 "$(cat "$TX_STATUS")"
sim_stop

# Coils: stops from reverse never command forward; two fault resets in a row are two edges.
start_running coil.ini --accel 0
setp control.run-forward FALSE
wait_sim_log '^run stop$'
for round in 1 2 3 4 5; do
    reverses=$(sim_log_count '^run reverse$')
    stops=$(sim_log_count '^run stop$')
    setp control.run-reverse TRUE
    wait_until 5 sim_log_count_above '^run reverse$' "$reverses" || fail "no reverse $round"
    setp control.run-reverse FALSE
    wait_until 5 sim_log_count_above '^run stop$' "$stops" || fail "no stop $round"
done
expect_eq "forward runs, from the first forward on" 1 "$(sim_log_count '^run forward$')"
for reset in 1 2; do
    setp control.fault-reset TRUE
    wait_for_pin control.fault-reset FALSE
done
wait_sim_log '^fault reset 2$'
reset_coil_is_edges()
{
    [ "$(grep -E '^write coil 0x0003 = ' "$SIM_LOG" | cut -d' ' -f5 | xargs)" = \
        "TRUE FALSE TRUE FALSE" ]
}
wait_until 2 reset_coil_is_edges ||
    fail "fault reset coil writes: $(grep -E '^write coil 0x0003 = ' "$SIM_LOG" | cut -d' ' -f5 | xargs)"
tornix_stop
expect_orderly_stop
sim_stop

# tornix killed: nothing can be sent, the drive's own time-out stops the spindle.
start_running register.ini --comm-timeout 500
kill -KILL "$TX_PID"
killed=$(now_ms)
# The component stays in the HAL, which ends with this test's IPC namespace.
LOADED= TX_PID=
took=$(ms_until_count "$killed" '^communication lost: no request for 500 ms \(count 1\)$' 1)
wait_sim_log '^run stop$'
echo "SIGKILL: the drive's time-out stopped the spindle $took ms after the kill"
sim_stop
