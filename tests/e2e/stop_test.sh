# The orderly stop on SIGTERM and SIGINT: the closing lines, status 0, the component gone,
# and no waiting out a long loop sleep.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin stop

# Each row: how the stop is asked for, the keys of tornix, the loop sleep in milliseconds.
rows="unload - 10000
INT - 20
TERM -d 10000"

while read -r -u 3 how keys loop_ms; do
    new_comp
    config=$(make_config register.ini RS485.LoopDelay=$loop_ms RS485.IsConnectedDelay=1)
    sim_start "$config"
    if [ "$keys" = - ]; then tornix_start "$config"; else tornix_start "$config" $keys; fi
    wait_for_pin rs485.is-connected TRUE

    asked=$(now_ms)
    if [ "$how" = unload ]; then
        tornix_stop
    else
        kill -"$how" "$(tornix_pid)"
        wait_until 5 tornix_ended || fail "tornix did not end on SIG$how"
        LOADED= TX_PID=
        ! comp_loaded "$COMP" || fail "$COMP is still in the HAL after SIG$how"
    fi
    took=$(($(now_ms) - asked))
    [ "$took" -lt 2000 ] || fail "the stop ($how) took $took ms with a $loop_ms ms loop sleep"

    if [ "$keys" = - ]; then
        expect_orderly_stop
    else
        # Traces and the closing lines share standard output: each closing line whole, once,
        # the last one last.
        expect_eq "standard error with $keys" "" "$(cat "$TX_ERR")"
        expect_eq "exit status with $keys" 0 "$(cat "$TX_STATUS")"
        expect_eq "close request lines" 1 "$(grep -c "^$TX_NAME: close request received\.$" "$TX_OUT")"
        expect_eq "last line" "$TX_NAME: application closed." "$(tail -n 1 "$TX_OUT")"
        # The signal came in the sleep after the first pass: all of its traces are out first.
        sed -n "/^$TX_NAME: close request received\./q;p" "$TX_OUT" |
            grep -q "^$TX_NAME: setting control word value to 5 (0x0005)\.\.\.$" ||
            fail "the traces of the first pass are not before the close request"
    fi
    sim_stop
done 3<<<"$rows"
