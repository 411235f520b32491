# rs485.is-connected turns TRUE in the first pass that ends with IsConnectedDelay successful
# requests in a row, and not before.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin connect

# register.ini makes eight requests a pass: the speed read, five parameters, two writes.
per_pass=8
loop_ms=700

requests_at_least()
{
    [ "$(sim_requests)" -ge "$1" ]
}

for delay in 1 8 12 17; do
    new_comp
    config=$(make_config register.ini RS485.IsConnectedDelay=$delay RS485.LoopDelay=$loop_ms)
    sim_start "$config"
    tornix_start "$config"
    passes=$(((delay + per_pass - 1) / per_pass))
    for pass in $(seq 1 "$passes"); do
        wait_until 5 requests_at_least $((pass * per_pass)) || fail "pass $pass never ended"
        if [ "$pass" -lt "$passes" ]; then
            pin_stays rs485.is-connected FALSE 0.3
        else
            wait_for_pin rs485.is-connected TRUE 1
        fi
        # Still in the sleep after that pass: the pin belongs to it.
        expect_eq "requests after pass $pass (IsConnectedDelay $delay)" $((pass * per_pass)) \
            "$(sim_requests)"
    done
    expect_eq "rs485.error-count" 0 "$(getp rs485.error-count)"
    tornix_stop
    expect_orderly_stop
    sim_stop
done
