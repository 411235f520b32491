# SIGTERM at the worst moments: in a long silence before a request, twice in a row, and while
# tornix waits to reopen a pulled line. Each time the pass that runs completes, the stop
# command follows while the line is open, the closing lines come once per signal and once,
# and the status is 0.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-stop

# sigterm_stop N GAP_MS: N SIGTERMs GAP_MS apart to tornix by its pid, then its end; the time
# from the first signal to the end in STOP_MS.
sigterm_stop()
{
    local pid first i
    pid=$(tornix_pid)
    first=$(now_ms)
    for i in $(seq 1 "$1"); do
        [ "$i" -eq 1 ] || wait_until 2 elapsed "$first" $(((i - 1) * $2))
        kill -TERM "$pid"
    done
    wait_until 15 tornix_ended || fail "tornix did not end on SIGTERM"
    STOP_MS=$(($(now_ms) - first))
    LOADED= TX_PID=
    ! comp_loaded "$COMP" || fail "$COMP is still in the HAL after SIGTERM"
}

elapsed()
{
    [ $(($(now_ms) - $1)) -ge "$2" ]
}

# 1200 baud, 8E1, ProtocolDelay 100: 833,333 ns x 100 x 11 = 917 ms of silence before each of
# the four requests of a coil pass. The signals come in the silence after the pass's first
# request: the rest of the pass, three requests, still goes out, each after its whole silence,
# and then the stop command, the run coil FALSE, after its own.
silence_ms=917
# Each row: signals, ms between them, the longest stop in ms.
while read -r -u 3 signals gap longest; do
    new_comp
    config=$(make_config coil.ini RS485.BaudRate=1200 RS485.ProtocolDelay=100 RS485.LoopDelay=0)
    sim_start "$config"
    tornix_start "$config"
    wait_sim_log '^read registers 0x0200 ' 5
    before=$(sim_requests)
    sigterm_stop "$signals" "$gap"
    expect_eq "requests after $signals SIGTERM" $((before + 4)) "$(sim_requests)"
    expect_eq "the stop command, last" "write coil 0x0001 = FALSE" \
        "$(grep -E '^(read|write) ' "$SIM_LOG" | tail -n 1)"
    [ "$STOP_MS" -lt "$longest" ] || fail "$signals SIGTERM: stopped after $STOP_MS ms"
    expect_eq "tornix standard output after $signals SIGTERM" \
        "$(for i in $(seq 1 "$signals"); do echo "$TX_NAME: close request received."; done)
$TX_NAME: application closed." "$(cat "$TX_OUT")"
    expect_eq "tornix standard error after $signals SIGTERM" "" "$(cat "$TX_ERR")"
    expect_eq "tornix exit status after $signals SIGTERM" 0 "$(cat "$TX_STATUS")"
    echo "stop in a silence: $signals SIGTERM, $STOP_MS ms"
    sim_stop
done 3<<ROWS
1 0 $((5 * silence_ms + 400))
2 300 $((300 + 5 * silence_ms + 400))
ROWS

# Pulled out for good, ConnectionDelay 10 s: the signal cuts the wait short, the pass tries
# once more to open the line (libmodbus's -d line says so), then tornix ends.
new_comp
config=$(make_config register.ini RS485.ConnectionDelay=10000)
sim_start "$config"
tornix_start "$config" -d
wait_for_pin rs485.is-connected TRUE
sim_send unplug
wait_until 5 grep -q 'critical error detected, connection closed\.$' "$TX_OUT" ||
    fail "the line was not closed"
closed=$(now_ms)
wait_until 2 elapsed "$closed" 300
expect_eq "connection attempts before the signal" 0 "$(grep -c 'connection attempt\.\.\.$' "$TX_OUT")"
sigterm_stop 1 0
[ "$STOP_MS" -lt 2000 ] || fail "stopped $STOP_MS ms after SIGTERM in a 10 s ConnectionDelay"
expect_eq "tornix exit status in the reconnection wait" 0 "$(cat "$TX_STATUS")"
expect_eq "what follows the close request" "$TX_NAME: close request received.

$TX_NAME: connection attempt...
Opening $LINK at 115200 bauds (N, 8, 1)
$TX_NAME: application closed." \
    "$(sed -n "/^$TX_NAME: close request received\.$/,\$p" "$TX_OUT")"
echo "stop in the reconnection wait: $STOP_MS ms"
sim_stop
