# A hostile line: a read refused in every pass, a reply that trickles, one that claims too much,
# a wrong echo and a late reply. tornix ends every request in bounded time, takes only fresh
# readings for at-speed, keeps its values for two failed passes and drops them at the third, and
# never puts a reply into the wrong pin. Timed by the sampler, which stamps the pins and the
# drive's lines on one clock.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin hostile-line

# fault_begin's ten outputs, and the drive's values among them as it shows them.
OUTPUTS=$(echo $FAULT_PINS | cut -d' ' -f1-10)
VALUE_PINS=$(cut -d' ' -f2,4-10 <<<"$OUTPUTS")
VALUES=$(cut -d' ' -f2,4-10 <<<"$FAULT_CONNECTED")
STOP_LINE='^write register 0x2000 = 0x0005 \(5\)$'
# libmodbus's EMBBADDATA.
EMBBADDATA=112345691

# The wire time of N characters at BAUD, 8N1 as register.ini has it, in microseconds.
wire_us()
{
    echo $(($2 * 10 * 1000000 / $1))
}

# The values of VALUE_PINS never changed from VALUES between FROM and TO.
values_kept()
{
    local pin changes
    for pin in $VALUE_PINS; do
        changes=$(sample_changes "$pin" "$1" "$2")
        [ -z "$changes" ] ||
            fail "$3: $pin went to $(cut -d' ' -f2 <<<"$changes" | xargs) while it must keep its value: $SAMPLES"
    done
    expect_eq "$3: the values" "$VALUES" "$(sample_state "$2" $VALUE_PINS)"
}

pin_above()
{
    [ "$(getp "$1")" -gt "$2" ]
}

# The sim line matching REGEX has been stamped N times.
stamped()
{
    [ -n "$(sample_stamp "$1" "$2")" ]
}

# The sampler has seen rs485.error-count reach E0 + 1.
failed_once()
{
    [ -n "$(sample_first rs485.error-count $((e0 + 1)))" ]
}

# ---- The output speed refused in every pass: never at speed, the values kept for two passes
# and reset at the end of the third. The writes succeed, so the line stays connected.
fault_begin RS485.IsConnectedDelay=1
sampler_start $OUTPUTS
sim_send "fault exception 100000 at 0x3005 code 2"
hit='^fault exception 0x03 0x3005 '
wait_until 10 stamped "$hit" 5 || fail "five refused reads of rpm-out never seen: $SAMPLES"
sampler_stop
t1=$(sample_stamp "$hit" 1)
t5=$(sample_stamp "$hit" 5)
# Each row: the refused read | the outputs as it comes, from the pass before.
while read -r -u 3 at state; do
    t=$(sample_stamp "$hit" "$at")
    expect_eq "the outputs at refused read $at" "$state" "$(sample_state "$t" $OUTPUTS)"
done 3<<EOF
2 TRUE 1500 FALSE 3 230.5 123 TRUE FALSE TRUE FALSE
3 TRUE 1500 FALSE 3 230.5 123 TRUE FALSE TRUE FALSE
4 TRUE 0 FALSE 0 0 0 FALSE TRUE FALSE TRUE
5 TRUE 0 FALSE 0 0 0 FALSE TRUE FALSE TRUE
EOF
expect_eq "at-speed TRUE since the first refused read" "" \
    "$(sample_changes spindle.at-speed "$t1" "$t5" | grep ' TRUE$')"
expect_eq "rs485.last-error" 112345680 "$(getp rs485.last-error)"
tornix_stop
sim_stop

# ---- Replies that never end on their own, and one that claims too much: each request fails
# within 500 ms, its own wire time, the wire time of the longest reply it may get (7 bytes for
# one register) and 20 ms, counted from the request; a stop set meanwhile goes out within a
# pass. The request's time is that of its frame in tornix's trace, just before it is written,
# the failure's that of the first line tornix then prints on standard error; the error pins
# follow at once. Each row: the fault | BaudRate | errno
# | the sim's line about the reply.
REQUEST_FRAME='^\[07\]\[03\]\[30\]\[05\]\[00\]\[01\]'
# The sampler stamps a line at its next look after it was written, up to 0.3 ms later on a quiet
# machine and more on a busy one. tornix waits for a reply until the bound itself, so its
# failure comes a wake-up after it: measured here 0.2 to 0.7 ms past the bound.
LOOK_US=2000
while IFS='|' read -r -u 3 command baud errno line; do
    kind=$(cut -d' ' -f2 <<<"$command")
    what="$kind at $baud baud"
    fault_begin RS485.BaudRate="$baud"
    e0=$(getp rs485.error-count)
    sampler_start rs485.error-count control.run-forward
    bound=$((500000 + $(wire_us "$baud" $((8 + 7))) + 20000))
    # The pass after the failure: the loop delay and eight requests with their silences. Before
    # it the line is given 200 ms of quiet, after the rest of a reply the drive may still be
    # sending (at most the wire time of 255 bytes).
    pass=$((200000 + $(wire_us "$baud" $((8 * (4 + 8 + 8)))) + 100000))
    quiet=$((200000 + $(wire_us "$baud" 255)))
    sim_send "$command"
    wait_sim_log "^fault $kind 0x03 0x3005 " 5
    setp control.run-forward FALSE
    asked=$(sample_stamp "^fault $kind 0x03 0x3005 ")
    wait_until $(((bound + 1000000 + 500000) / 1000000 + 1)) failed_once ||
        fail "$what: no failure $(us_as_ms $(($(now_ms) * 1000 - asked))) ms after the request (bound $(us_as_ms $bound) ms)"
    wait_sim_log "$STOP_LINE" 5
    wait_sim_log "$line" 5
    sampler_stop
    sent=$(sample_last "$REQUEST_FRAME" tx-out "$asked")
    [ -n "$sent" ] || fail "$what: the request's frame not in tornix's trace: $SAMPLES"
    failed=$(sample_next . tx-err "$sent")
    booked=$(sample_first rs485.error-count $((e0 + 1)))
    stopped=$(sample_stamp "$STOP_LINE")
    [ -n "$failed" ] || fail "$what: no failure on tornix's standard error: $SAMPLES"
    took=$((failed - sent))
    echo "$what: the request failed $(us_as_ms $took) ms after it was sent (bound $(us_as_ms $bound) ms); rs485.error-count up $(us_as_ms $((booked - sent))) ms after it, the stop at the drive $(us_as_ms $((stopped - booked))) ms after that"
    [ "$took" -le $((bound + LOOK_US)) ] ||
        fail "$what: failed $(us_as_ms $took) ms after the request, later than $(us_as_ms $bound) ms"
    [ $((booked - failed)) -le $((1000000 + LOOK_US)) ] ||
        fail "$what: rs485.error-count up only $(us_as_ms $((booked - failed))) ms after the failure"
    expect_eq "$what: rs485.error-count" $((e0 + 1)) "$(getp rs485.error-count)"
    expect_eq "$what: rs485.last-error" "$errno" "$(getp rs485.last-error)"
    [ $((stopped - booked)) -le $((quiet + pass)) ] ||
        fail "$what: the stop at the drive $(us_as_ms $((stopped - booked))) ms after the failure was booked"
    between=$(awk -v re="^fault $kind 0x03 0x3005 " -v stop="$STOP_LINE" '
        $0 ~ re { n = 0; on = 1; next } on && $0 ~ stop { print n; exit }
        on && /^(read|write) / { n++ }' "$SIM_LOG")
    [ -n "$between" ] && [ "$between" -lt "$FAULT_PER_PASS" ] ||
        fail "$what: ${between:-no} requests before the stop, more than a pass"
    tornix_stop
    sim_stop
done 3<<ROWS
fault trickle 1 at 0x3005|19200|110|^trickle reply cut after [0-9]+ of 255 bytes$
fault long 1 at 0x3005|2400|$EMBBADDATA|^long reply (sent|cut after [0-9]+ of 255 bytes)$
ROWS

# ---- A wrong echo of a write: one failed request, and no other. Each row: the fixture and its
# edits | the fault.
while IFS='|' read -r -u 3 fixture edits command; do
    what="$command, $fixture $edits"
    new_comp
    config=$(make_config "$fixture" $edits)
    sim_start "$config" --line-timing --accel 0
    tornix_start "$config"
    setp spindle.rpm-in 1500
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE
    wait_for_pin rs485.is-connected TRUE
    e0=$(getp rs485.error-count)
    sim_send "$command"
    wait_sim_log '^fault echo '
    wait_until 3 pin_above rs485.error-count "$e0" || fail "$what: no failure"
    # A few passes more, and no other request fails.
    requests=$(sim_requests)
    wait_until 5 sim_log_count_above '^(read|write) ' $((requests + 16)) || fail "$what: no passes"
    expect_eq "$what: rs485.error-count" $((e0 + 1)) "$(getp rs485.error-count)"
    expect_eq "$what: rs485.last-error" $EMBBADDATA "$(getp rs485.last-error)"
    tornix_stop
    sim_stop
done 3<<'ROWS'
register.ini||fault echo 1 at 0x2000
register.ini|SpindleRpmIn.FunctionCode=0x10|fault echo 1 at 0x2001
coil.ini||fault echo 1 at 0x0001
coil.ini|Control.FunctionCode=0x0F|fault echo 1 at 0x0001
ROWS

# ---- A late reply that a drive still sends when tornix has given up: it lands in no pin. The
# next read after the late one is of a register by function 3 too, with another value, so that
# the late reply taken for its own would show. Each row: the fault | edits of fault_begin's file.
while IFS='|' read -r -u 3 command edits; do
    fault_begin $edits
    e0=$(getp rs485.error-count)
    sampler_start $VALUE_PINS rs485.is-connected
    sim_send "$command"
    wait_sim_log '^late reply sent$' 5
    # Three passes more: every reply since the late one has been taken, and is-connected is
    # back.
    requests=$(sim_requests)
    wait_until 10 sim_log_count_above '^(read|write) ' $((requests + 3 * FAULT_PER_PASS)) ||
        fail "$command: no passes after the late reply"
    wait_for_pin rs485.is-connected TRUE
    sampler_stop
    # Only the late request failed: its reply was taken for no other.
    expect_eq "$command: failed requests" 1 $(($(getp rs485.error-count) - e0))
    expect_eq "$command: rs485.last-error" 110 "$(getp rs485.last-error)"
    values_kept "$(sample_begin)" "$(($(now_ms) * 1000))" "$command"
    tornix_stop
    sim_stop
done 3<<'ROWS'
fault late 1 at 0x3005 ms 700|Alarm.FunctionCode=0x03 Alarm.PinType=bit Alarm.BitMask=0x0001
fault late 1 at 0x3101 ms 700|
ROWS
