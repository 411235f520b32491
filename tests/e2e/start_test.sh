# Start-up failures: status 255, the component gone from the HAL, and the messages that go
# with each.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin start

# start_refused CONFIG WHAT MESSAGE: tornix, started as a user would, through halcmd loadusr
# -W, which must come back, ends with MESSAGE and the fatal exit.
start_refused()
{
    if halcmd loadusr -Wn "$COMP" bash "$E2E_DIR/capture.sh" "$T/$COMP" "$TORNIX" "$1" \
        2>"$T/loadusr.err"; then
        fail "halcmd loadusr -W succeeded $2"
    fi
    wait_until 5 tornix_ended || fail "tornix did not end $2"
    expect_eq "exit status $2" 255 "$(cat "$TX_STATUS")"
    expect_eq "standard output $2" "" "$(cat "$TX_OUT")"
    expect_eq "standard error $2" "$TX_NAME: $3
$TX_NAME: fatal error." "$(cat "$TX_ERR")"
    ! comp_loaded "$COMP" || fail "$COMP left in the HAL after a failed start $2"
}

# A serial device that is not there, named.
config=$(make_config register.ini RS485.SerialDevice="$T/no-such-tty")
start_refused "$config" "without a serial device" \
    "cannot open $T/no-such-tty: No such file or directory"

# A device that another program holds, by a flock or in the terminal's exclusive mode (which
# root's open passes): named as held. Once the other program has let go, tornix starts and
# holds the device itself, also after it has opened it again; the probe then finds it held,
# and free again once tornix has stopped.
holder_ready()
{
    [ -s "$T/held" ]
}
probe_says()
{
    "$TORNIX" --probe "$config" >"$T/probe.out" 2>"$T/probe.err" </dev/null
    expect_eq "probe status $2" "$1" "$?"
    if [ "$1" -ne 0 ]; then
        expect_eq "probe standard error $2" "$TX_NAME: $LINK is held by another program
$TX_NAME: fatal error." "$(cat "$T/probe.err")"
    fi
}
while read -r -u 3 how; do
    new_comp
    config=$(make_config register.ini)
    sim_start "$config"
    rm -f "$T/held"
    # One process, stopped by its pid: a child would go on holding the device. The sim keeps
    # its end open, so the exclusive mode would outlive the holder: it lets go at SIGTERM, as
    # the last close of a real device does.
    python3 -c 'import fcntl, os, signal, sys, termios, time
fd = os.open(sys.argv[2], os.O_RDWR | os.O_NOCTTY)
if sys.argv[1] == "flock":
    fcntl.flock(fd, fcntl.LOCK_EX)
else:
    fcntl.ioctl(fd, termios.TIOCEXCL)
    signal.signal(signal.SIGTERM, lambda *_: (fcntl.ioctl(fd, termios.TIOCNXCL), sys.exit(0)))
open(sys.argv[3], "w").write("held")
time.sleep(60)' "$how" "$LINK" "$T/held" </dev/null >/dev/null &
    holder=$!
    wait_until 5 holder_ready || fail "the $how holder did not take $LINK"
    start_refused "$config" "on a device held by a $how" "$LINK is held by another program"
    stop_pid "$holder" 5
    wait "$holder" 2>/dev/null

    new_comp
    config=$(make_config register.ini)
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE
    probe_says 255 "while tornix runs ($how)"
    sim_send "unplug 300"
    wait_for_pin rs485.is-connected FALSE
    wait_for_pin rs485.is-connected TRUE
    probe_says 255 "after tornix opened the line again ($how)"
    tornix_stop
    expect_orderly_stop
    probe_says 0 "after tornix stopped ($how)"
    sim_stop
done 3<<'ROWS'
flock
exclusive
ROWS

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

# A signal while tornix starts, sent at the first moment its own code can take one. A file of
# 20000 user groups keeps tornix reading it for a quarter of a second: a stop that comes then
# ends it in order before it is ready, with the usual closing lines and nothing in the HAL or
# on the line. A trace switch at that moment does not end it.
caught()
{
    local key value
    {
        while read -r key value; do
            [ "$key" = SigCgt: ] || continue
            [ $((0x$value >> ($2 - 1) & 1)) -eq 1 ]
            return
        done <"/proc/$1/status"
    } 2>/dev/null
    return 1
}
while read -r -u 3 signal number groups; do
    new_comp
    config=$(make_config register.ini)
    seq 1 "$groups" | awk '{ printf "\n[Many %d]\nAddress=%d\nPinType=u32\nPinName=many-%d\n", $1, $1, $1 }' \
        >>"$config"
    sim_start "$config"
    "$TORNIX" "$config" >"$TX_OUT" 2>"$TX_ERR" </dev/null &
    pid=$!
    deadline=$(($(now_ms) + 5000))
    while ! caught "$pid" "$number" && [ "$(now_ms)" -lt "$deadline" ]; do :; done
    kill -s "$signal" "$pid"
    if [ "$signal" = TERM ]; then
        wait "$pid"
        echo $? >"$TX_STATUS"
        expect_orderly_stop
        ! comp_loaded "$COMP" || fail "$COMP left in the HAL after an early SIGTERM"
        expect_eq "requests after an early SIGTERM" 0 "$(sim_log_count '^(read|write) ')"
    else
        wait_until 10 comp_loaded "$COMP" || fail "tornix did not get ready after an early SIGUSR1"
        wait_for_pin rs485.is-connected TRUE
        kill -s TERM "$pid"
        wait "$pid"
        expect_eq "exit status after an early SIGUSR1" 0 "$?"
        expect_eq "last line after an early SIGUSR1" "$TX_NAME: application closed." \
            "$(tail -n 1 "$TX_OUT")"
    fi
    sim_stop
done 3<<'ROWS'
TERM 15 20000
USR1 10 0
ROWS
