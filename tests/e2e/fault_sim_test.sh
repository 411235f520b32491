# tornix-sim's faults and line timing as a tool: its keys and commands, their answers and
# errors, unplug and replug by command, random faults that a seed repeats, and replies held
# back by the wire time of the configured line.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-sim

config=$(make_config register.ini)

# Each row: status | first line of standard error | arguments.
while IFS='|' read -r -u 3 status message args; do
    eval "set -- $args"
    "$TORNIX_SIM" "$@" "$config" >"$T/run.out" 2>"$T/run.err" </dev/null
    expect_eq "status of tornix-sim $args" "$status" "$?"
    expect_eq "message of tornix-sim $args" "$message" "$(head -n 1 "$T/run.err")"
done 3<<'ROWS'
1|tornix-sim: a fault no-reply, crc, exception, slow, garbage, unplug, trickle, long, echo or late expected: bogus|--fault bogus
1|tornix-sim: a count from 1 expected: crc 0|--fault 'crc 0'
1|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: crc 1 after|--fault 'crc 1 after'
2|tornix-sim: a trip code from 1 to 65535 expected: 0|--trip 0
1|tornix-sim: --random SEED:RATE[:KIND=WEIGHT,...] expected: 1|--random 1
1|tornix-sim: a rate from 0 to 1 expected: 2|--random 1:2
1|tornix-sim: KIND=WEIGHT expected: trip=1|--random 1:0.5:trip=1
1|tornix-sim: no such parameter: nothing|--fault-param nothing
ROWS

sim_start "$config" --fault 'no-reply 2 at 0x3005' --random 3:0.25:crc=2,unplug=1
expect_eq "faults armed at start" "armed no-reply 2 at 0x3005
random seed 3 rate 0.25 crc=2 unplug=1" "$(grep -E '^(armed|random) ' "$SIM_LOG")"

lines_above()
{
    [ "$(wc -l <"$SIM_LOG")" -gt "$1" ]
}

# Each row: a command | the line it prints (on standard error for a refusal).
while IFS='|' read -r -u 3 command answer; do
    : >"$SIM_ERR"
    before=$(wc -l <"$SIM_LOG")
    sim_send "$command"
    if [ "${answer#tornix-sim: }" != "$answer" ]; then
        wait_until 2 test -s "$SIM_ERR" || fail "nothing said about '$command'"
        expect_eq "refusal of '$command'" "$answer" "$(cat "$SIM_ERR")"
    else
        wait_until 2 lines_above "$before" || fail "no answer to '$command'"
        expect_eq "answer to '$command'" "$answer" "$(tail -n 1 "$SIM_LOG")"
    fi
done 3<<'ROWS'
fault clear|armed nothing
random off|random off
fault exception 2 at 0x2000 code 6|armed exception 2 at 0x2000 code 6
fault slow 3 ms 900|armed slow 3 ms 900
fault unplug at 0x0010 after|armed unplug 1 at 0x0010 after
fault garbage|armed garbage 1
fault trickle 2 at 0x3005 ms 300|armed trickle 2 at 0x3005 ms 300
fault long|armed long 1
fault echo 1 at 0x2000|armed echo 1 at 0x2000
fault late 3 ms 700|armed late 3 ms 700
random 5 0.5 trickle=1 long=2 echo=3 late=4|random seed 5 rate 0.5 trickle=1 long=2 echo=3 late=4
random 7 0.5|random seed 7 rate 0.5 crc=1 exception=1 garbage=1
random 0x10 1 no-reply=1 slow=0|random seed 16 rate 1 no-reply=1
fault clear|armed nothing
random off|random off
faults|faults requests=0 no-reply=0 crc=0 exception=0 slow=0 garbage=0 unplug=0 trip=0 trickle=0 long=0 echo=0 late=0
requests|requests 0
requests 0x3005|requests at 0x3005 0
fault|tornix-sim: a fault no-reply, crc, exception, slow, garbage, unplug, trickle, long, echo or late expected: 
fault trip|tornix-sim: a fault no-reply, crc, exception, slow, garbage, unplug, trickle, long, echo or late expected: trip
fault crc 1 at 0x10000|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: crc 1 at 0x10000
fault crc 1 code 4|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: crc 1 code 4
fault echo 1 code 4|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: echo 1 code 4
fault late 1 after|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: late 1 after
fault exception 1 code 256|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: exception 1 code 256
fault slow 1 ms|tornix-sim: at ADDRESS, ms MS, code CODE or after expected: slow 1 ms
random 1|tornix-sim: random SEED RATE [KIND=WEIGHT...] expected
random 1 0.5 crc=x|tornix-sim: KIND=WEIGHT expected: crc=x
random 1 0.5 crc=0|tornix-sim: every weight is 0
unplug soon|tornix-sim: unplug [MS] expected: unplug soon
trip 0|tornix-sim: a trip code from 1 to 65535 expected: 0
replug|tornix-sim: the line is plugged in already
requests 0x10000|tornix-sim: an address from 0 to 0xFFFF expected: 0x10000
ROWS

# Pulled by command: the link goes, and comes back to a new device.
sim_send unplug
wait_sim_log '^fault unplug \(count 1\)$'
wait_until 2 test ! -e "$LINK" || fail "the link stays while unplugged"
: >"$SIM_ERR"
sim_send unplug
wait_until 2 test -s "$SIM_ERR" || fail "a second unplug taken"
expect_eq "a second unplug" "tornix-sim: the line is unplugged already" "$(cat "$SIM_ERR")"
sim_send replug
wait_sim_log '^replug device '
expect_eq "link after the replug" "$(sed -n 's/^replug device //p' "$SIM_LOG")" "$(readlink "$LINK")"
[ -c "$(readlink "$LINK")" ] || fail "the new device $(readlink "$LINK") is no terminal"
sim_send "unplug 300"
wait_sim_log '^fault unplug \(count 2\)$'
wait_until 3 sim_log_count_above '^replug device ' 1 || fail "no replug after 300 ms"
sim_send faults
wait_sim_log '^faults .* unplug=2 '
sim_stop
expect_eq "closing lines" "faults requests=0 no-reply=0 crc=0 exception=0 slow=0 garbage=0 unplug=2 trip=0 trickle=0 long=0 echo=0 late=0
closing" "$(tail -n 2 "$SIM_LOG")"

# The same seed hits the same requests with the same faults; another seed, others.
# random_faults SEED FILE: the first thirty faults of a run in FILE.
random_faults()
{
    new_comp
    local cfg
    cfg=$(make_config register.ini RS485.LoopDelay=0)
    sim_start "$cfg" --random "$1:0.05:crc=1,exception=1,garbage=1"
    tornix_start "$cfg"
    wait_until 10 sim_log_count_above '^fault ' 29 || fail "too few random faults"
    tornix_stop
    sim_stop
    grep '^fault ' "$SIM_LOG" | head -n 30 >"$2"
}
random_faults 11 "$T/run1"
random_faults 11 "$T/run2"
random_faults 12 "$T/run3"
expect_file "$T/run1" "$T/run2"
! cmp -s "$T/run1" "$T/run3" || fail "seeds 11 and 12 gave the same faults"
for kind in crc exception garbage; do
    grep -q "^fault $kind " "$T/run1" || fail "seed 11 gave no $kind in 30 faults"
done

# Line timing: a coil pass is four requests of 8 bytes with replies of 7, 8, 8 and 8 bytes,
# 63 characters; with no silence and no loop sleep a pass lasts their wire time.
reads()
{
    grep -c '^read registers 0x0200 ' "$SIM_LOG"
}
until_reads()
{
    local deadline=$(($(now_ms) + 10000))
    until [ "$(reads)" -ge "$1" ]; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "pass $1 never came"
        sleep 0.002
    done
}
# Each row: line timing | edits of coil.ini (8E1 unless they say) | milliseconds of five
# passes on the wire: 5 x 63 characters x bits per character / baud. With line timing on, the
# passes last that long (a wrong bit count per character is off by 9 % or more); with it off,
# nothing holds the replies back, and five passes take a small part of it.
while IFS='|' read -r -u 3 timing edits five; do
    new_comp
    cfg=$(make_config coil.ini RS485.ProtocolDelay=0 RS485.LoopDelay=0 $edits)
    if [ "$timing" = on ]; then sim_start "$cfg" --line-timing; else sim_start "$cfg"; fi
    tornix_start "$cfg"
    k=$(($(reads) + 1))
    until_reads "$k"
    t0=$(now_ms)
    until_reads $((k + 5))
    took=$(($(now_ms) - t0))
    echo "line timing $timing, $edits: five passes in $took ms, $five ms on the wire"
    if [ "$timing" = on ]; then
        [ "$took" -ge $((five * 95 / 100 - 20)) ] && [ "$took" -le $((five * 105 / 100 + 20)) ] ||
            fail "line timing on, $edits: five passes in $took ms, not $five"
    else
        [ "$took" -lt $((five / 4)) ] ||
            fail "line timing off, $edits: five passes in $took ms, held back like $five"
    fi
    tornix_stop
    sim_stop
done 3<<'ROWS'
on|RS485.BaudRate=1200|2887
on|RS485.BaudRate=2400 RS485.Parity=N RS485.StopBits=2|1443
on|RS485.BaudRate=4800 RS485.Parity=N|656
off|RS485.BaudRate=1200|2887
ROWS
