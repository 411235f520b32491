# At-speed at a stop: after a stop from speed it is FALSE until the drive reads at most
# StoppedRPM, then TRUE; a run from standstill clears it at once; it is never TRUE while the
# line is not connected. All timed by the sampler, which stamps the pins and the drive's lines on
# one clock.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin standstill

# The longest a pass of register.ini may take here: eight requests at 115200 baud and the loop
# delay of 20 ms, with room for a busy machine.
PASS_US=300000
# "At once": the watcher looks every 0.5 ms; a pass would take 20 ms or more.
AT_ONCE_US=10000

# start_running EDITS ACCEL RPM: the drive with ACCEL, tornix with register.ini and EDITS,
# the spindle forward at RPM and at speed.
start_running()
{
    new_comp
    config=$(make_config register.ini $1)
    sim_start "$config" --accel "$2"
    tornix_start "$config"
    setp spindle.rpm-in "$3"
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE
}

# At-speed TRUE again since the run pin went FALSE, as the sampler saw them.
back_at_speed()
{
    [ -n "$(sample_first spindle.at-speed TRUE "$(sample_first control.run-forward FALSE)")" ]
}

# A stop from speed. Each row: Common.StoppedRPM (- for none: 0) | acceleration | speed before
# the stop | whether at-speed comes while the spindle still turns.
while IFS='|' read -r -u 3 stopped accel rpm turning; do
    edits=
    limit=0
    if [ "$stopped" != - ]; then
        edits=Common.StoppedRPM=$stopped
        limit=$stopped
    fi
    what="stop from $rpm rpm at $accel rpm/s, StoppedRPM $stopped"
    start_running "$edits" "$accel" "$rpm"
    sampler_start control.run-forward spindle.at-speed spindle.rpm-out rs485.is-connected
    setp control.run-forward FALSE
    # The ramp down, and a few passes more.
    deadline=$(awk -v r="$rpm" -v a="$accel" 'BEGIN { printf "%.1f", r / a + 3 }')
    wait_until "$deadline" back_at_speed ||
        fail "$what: at-speed never TRUE after the stop, rpm-out $(getp spindle.rpm-out)"
    wait_sim_log '^speed reached 0 rpm$'
    sampler_stop
    stop=$(sample_first control.run-forward FALSE)
    fell=$(sample_first spindle.at-speed FALSE $((stop - 1)))
    came=$(sample_first spindle.at-speed TRUE "$stop")
    [ -n "$fell" ] && [ $((fell - stop)) -le $AT_ONCE_US ] ||
        fail "$what: at-speed not FALSE at once: $SAMPLES"
    # Every reading from the stop on, with at-speed as it stood at that reading.
    sample_changes spindle.rpm-out "$stop" "$(($(now_ms) * 1000))" >"$T/readings"
    while read -r t value; do
        echo "$t $value $(sample_value spindle.at-speed "$t")"
    done <"$T/readings" >"$T/judged"
    awk -v limit="$limit" -v came="$came" '
        { v = $2 < 0 ? -$2 : $2 }
        $3 == "TRUE" && v > limit { print "at-speed TRUE at " $1 " with rpm-out " $2; bad = 1 }
        END { exit bad }' "$T/judged" || fail "$what: at-speed TRUE above StoppedRPM: $SAMPLES"
    at=$(sample_value spindle.rpm-out "$came")
    awk -v v="$at" -v limit="$limit" 'BEGIN { exit !(v <= limit && -v <= limit) }' ||
        fail "$what: at-speed TRUE with rpm-out $at"
    low=$(awk -v limit="$limit" '{ v = $2 < 0 ? -$2 : $2 } v <= limit { print $1; exit }' \
        "$T/readings")
    [ -n "$low" ] && [ $((came - low)) -le $PASS_US ] ||
        fail "$what: at-speed TRUE $(us_as_ms $((came - ${low:-0}))) ms after rpm-out read $limit or less"
    if [ "$turning" = turning ]; then
        awk -v v="$at" 'BEGIN { exit !(v > 0) }' ||
            fail "$what: at-speed only came with the spindle standing, rpm-out $at"
    fi
    echo "$what: at-speed FALSE $(us_as_ms $((fell - stop))) ms after the stop, TRUE at rpm-out $at, $(us_as_ms $((came - stop))) ms after it"
    tornix_stop
    sim_stop
done 3<<'ROWS'
-|3000|1500|standing
30|100|300|turning
ROWS

# A stop of a drive that reads 0 already, tripped: the reading taken in the pass before the stop
# went out proves nothing, at-speed comes with the first one after it.
start_running "" 3000 1500
sim_send trip
wait_for_pin spindle.rpm-out 0
sampler_start control.run-forward spindle.at-speed
setp control.run-forward FALSE
wait_for_pin spindle.at-speed TRUE
# The first reading after the stop went out.
read_after_stop()
{
    sent=$(sample_next '^write register 0x2000 = 0x0005 \(5\)$' sim \
        "$(sample_first control.run-forward FALSE)")
    read=$(sample_next '^read registers 0x3005 ' sim "${sent:-0}")
    [ -n "$sent" ] && [ -n "$read" ]
}
wait_until 2 read_after_stop || fail "tripped: the stop, or the reading after it, not seen: $SAMPLES"
sampler_stop
came=$(sample_first spindle.at-speed TRUE "$(sample_first control.run-forward FALSE)")
[ "$came" -ge "$read" ] ||
    fail "tripped: at-speed TRUE $(us_as_ms $((read - came))) ms before the first reading after the stop: $SAMPLES"
echo "tripped drive: at-speed TRUE $(us_as_ms $((came - read))) ms after the first reading after the stop"
tornix_stop
sim_stop

# A run from standstill: at-speed falls at once. Each row: the pin that starts the spindle.
start_running "" 3000 1500
setp control.run-forward FALSE
wait_sim_log '^speed reached 0 rpm$'
wait_for_pin spindle.at-speed TRUE
while read -r -u 3 pin; do
    sampler_start "$pin" spindle.at-speed
    setp "$pin" TRUE
    wait_for_pin spindle.at-speed FALSE 2
    sampler_stop
    set_at=$(sample_first "$pin" TRUE)
    fell=$(sample_first spindle.at-speed FALSE)
    [ -n "$set_at" ] && [ -n "$fell" ] || fail "$pin TRUE: not both seen: $SAMPLES"
    echo "$pin TRUE at standstill: at-speed FALSE $(us_as_ms $((fell - set_at))) ms after"
    [ $((fell - set_at)) -le $AT_ONCE_US ] ||
        fail "$pin TRUE: at-speed FALSE only $(us_as_ms $((fell - set_at))) ms after"
    wait_for_pin spindle.at-speed TRUE
    # This stop's line, not the one before.
    : >"$SIM_LOG"
    setp "$pin" FALSE
    wait_sim_log '^speed reached 0 rpm$'
    wait_for_pin spindle.at-speed TRUE
done 3<<'ROWS'
control.run-forward
control.run-reverse
ROWS

# The line pulled out at standstill: at-speed FALSE by the time is-connected is (within the
# sampler's look: tornix writes the two pins one after the other), all the while it is, and
# TRUE again once the line is back and the drive reads 0 again.
sampler_start rs485.is-connected spindle.at-speed
sim_send unplug
wait_for_pin rs485.is-connected FALSE
sleep 1
sim_send replug
wait_for_pin rs485.is-connected TRUE
wait_for_pin spindle.at-speed TRUE 5
sampler_stop
gone=$(sample_first rs485.is-connected FALSE)
back=$(sample_first rs485.is-connected TRUE "$gone")
fell=$(sample_first spindle.at-speed FALSE)
[ -n "$fell" ] && [ "$fell" -le $((gone + 1000)) ] ||
    fail "unplugged: at-speed still TRUE with is-connected FALSE: $SAMPLES"
expect_eq "at-speed while not connected" "" \
    "$(sample_changes spindle.at-speed "$gone" "$back" | grep ' TRUE$')"
echo "unplugged: at-speed FALSE $(us_as_ms $((gone - fell))) ms before is-connected FALSE"
tornix_stop
expect_orderly_stop
sim_stop
