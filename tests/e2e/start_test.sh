# Start-up failures: status 255, the component gone from the HAL, and the messages that go
# with each.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin start

# A serial device that is not there: the library's text, then the fatal exit. Started as a
# user would, through halcmd loadusr -W, which must come back.
config=$(make_config register.ini RS485.SerialDevice="$T/no-such-tty")
if halcmd loadusr -Wn "$COMP" bash "$E2E_DIR/capture.sh" "$T/$COMP" "$TORNIX" "$config" \
    2>"$T/loadusr.err"; then
    fail "halcmd loadusr -W succeeded without a serial device"
fi
wait_until 5 tornix_ended || fail "tornix did not end without a serial device"
expect_eq "exit status without a serial device" 255 "$(cat "$TX_STATUS")"
expect_eq "standard output without a serial device" "" "$(cat "$TX_OUT")"
expect_eq "standard error without a serial device" "$TX_NAME: No such file or directory
$TX_NAME: fatal error." "$(cat "$TX_ERR")"
! comp_loaded "$COMP" || fail "$COMP left in the HAL after a failed start"

# A running component whose user pin has the name of another component's first pin.
new_comp
first=$COMP
config=$(make_config coil.ini)
# The second start goes without [Clash]: its own pin of that name would be too long for HAL.
cp "$config" "$T/base.ini"
printf '\n[Clash]\nAddress=0x0300\nPinType=bit\nPinName=x.rs485.is-connected\n' >>"$config"
sim_start "$config"
tornix_start "$config"
wait_for_pin rs485.is-connected TRUE

# Each row: the component name of the second start, and whether the program has a message of
# its own: a refused pin takes the fatal exit, a refused component name ends it silently.
rows="$first.parameters.x fatal
$first silent"
while read -r -u 3 name message; do
    second=$T/second.ini
    sed "s|^ComponentName=.*|ComponentName=$name|" "$T/base.ini" >"$second"
    "$TORNIX" "$second" >"$T/second.out" 2>"$T/second.err" </dev/null
    status=$?
    expect_eq "exit status as $name" 255 "$status"
    expect_eq "standard output as $name" "" "$(cat "$T/second.out")"
    if [ "$message" = fatal ]; then
        expect_eq "last line of standard error as $name" "$TX_NAME: fatal error." \
            "$(tail -n 1 "$T/second.err")"
        ! comp_loaded "$name" || fail "$name left in the HAL after a refused pin"
    else
        ! grep -q "^$TX_NAME: " "$T/second.err" || fail "a message of tornix's own as $name"
    fi
    # The first one is not disturbed.
    comp_loaded "$first" || fail "$first is gone after the start as $name"
    pin_stays rs485.is-connected TRUE 0.2
done 3<<<"$rows"

tornix_stop
expect_orderly_stop
sim_stop
