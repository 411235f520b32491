# Two drives on one RS485 line in one tornix, tornix-sim playing both on one pseudo-terminal:
# each spindle follows its own pins; a drive off the bus leaves the other running and
# connected; a listed errno closes the line for both and both come back with their command;
# SIGTERM stops both.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin shared-line

C1=$COMP
C2=${COMP}b
first=$(make_config register.ini)
cp "$first" "$T/first.ini"
first=$T/first.ini
sed -e "s/^ComponentName=.*/ComponentName=$C2/" -e 's/^SlaveAddress=7$/SlaveAddress=8/' \
    "$first" >"$T/second.ini"
second=$T/second.ini

# sim_start and tornix_start put their last arguments before the file they are given.
sim_start "$second" "$first"
wait_sim_log '^serving slave 8$'
tornix_start "$second" -d "$first"
# loadusr -Wn waited for the first file's component; the second one is there with it.
comp_loaded "$C2" || fail "$C2 is not in the HAL with $C1"

# Each component has exactly the pins its file gives alone.
pin_list()
{
    awk '$5 ~ /^COMP\./ { print $2, $3, $5 }'
}
halcmd show pin "$C2" | sed -e 's/^ *[0-9][0-9]* /OWNER /' -e "s/$C2\./COMP./" | pin_list \
    >"$T/second-pins"
pin_list <"$FIXTURES/e2e/register-pins.golden" >"$T/alone-pins"
expect_file "$T/alone-pins" "$T/second-pins"

get2()
{
    halcmd getp "$C2.$1"
}
pin2_is()
{
    [ "$(get2 "$1")" = "$2" ]
}
wait_for_pin2()
{
    wait_until "${3:-10}" pin2_is "$1" "$2" || fail "$C2.$1 is '$(get2 "$1")', never '$2'"
}
# unit_status ADDRESS: the sim's status line of that drive, once it printed a new one.
unit_status()
{
    local before
    before=$(sim_log_count "^unit $1: status ")
    sim_send "unit $1 status"
    wait_until 5 sim_log_count_above "^unit $1: status " "$before" ||
        fail "no status of unit $1"
    grep -E "^unit $1: status " "$SIM_LOG" | tail -n 1 | sed "s/^unit $1: status //"
}
run_of()
{
    unit_status "$1" | sed -e 's/^run=\([a-z]*\) command=\([0-9]*\).*/\1 \2/'
}
run_is()
{
    [ "$(run_of "$1")" = "$2" ]
}

# A unit that the line does not serve is refused, and the sim goes on.
: >"$SIM_ERR"
sim_send "unit 9 status"
wait_until 2 test -s "$SIM_ERR" || fail "nothing said about unit 9"
expect_eq "answer to unit 9" "tornix-sim: unit ADDRESS COMMAND for a unit of this line expected: 9 status" \
    "$(cat "$SIM_ERR")"

# Each spindle follows its own pins.
setp spindle.rpm-in 1200
setp control.run-forward TRUE
halcmd setp "$C2.spindle.rpm-in" 3000
halcmd setp "$C2.control.run-reverse" TRUE
wait_for_pin spindle.at-speed TRUE
wait_for_pin2 spindle.at-speed TRUE
wait_for_pin2 rs485.is-connected TRUE
# At-speed holds within the threshold: the spindle may still be on its last few rpm.
wait_for_pin spindle.rpm-out 1200 2
wait_for_pin2 spindle.rpm-out 3000 2
expect_eq "drive 7" "forward 1200" "$(run_of 7)"
expect_eq "drive 8" "reverse 3000" "$(run_of 8)"
# The traces of several drives say whose they are.
grep -qx "$TX_NAME: $C1: setting command speed value to 2000 (0x07D0)..." "$TX_OUT" ||
    fail "no trace of $C1's speed word"
grep -qx "$TX_NAME: $C2: setting command speed value to 5000 (0x1388)..." "$TX_OUT" ||
    fail "no trace of $C2's speed word"

# Drive 8 goes off the bus: it alone is lost; drive 7 stays connected, at speed, and follows.
e1=$(getp rs485.error-count)
e2=$(get2 rs485.error-count)
sim_send "unit 8 mute"
wait_sim_log '^unit 8: muted$'
wait_for_pin2 rs485.is-connected FALSE
wait_for_pin2 spindle.rpm-out 0
expect_eq "at-speed of the silent drive" FALSE "$(get2 spindle.at-speed)"
pin_stays rs485.is-connected TRUE 1.5
expect_eq "at-speed of the drive that answers" TRUE "$(getp spindle.at-speed)"
expect_eq "error-count of the drive that answers" "$e1" "$(getp rs485.error-count)"
grown=$(get2 rs485.error-count)
[ "$grown" -gt "$e2" ] || fail "error-count of the silent drive did not grow: $e2, $grown"
expect_eq "last-error of the silent drive" 110 "$(get2 rs485.last-error)"
wait_until 5 eval '[ "$(get2 rs485.error-count)" -gt "$grown" ]' ||
    fail "error-count of the silent drive stopped at $grown"
setp spindle.rpm-in 1800
wait_until 10 run_is 7 "forward 1800" || fail "drive 7 did not follow while 8 is silent"
wait_for_pin spindle.rpm-out 1800
wait_for_pin spindle.at-speed TRUE
sim_send "unit 8 unmute"
wait_for_pin2 rs485.is-connected TRUE
wait_for_pin2 spindle.at-speed TRUE

# A listed errno closes the line for both; the command changes while it is out, and both
# drives get theirs in the first pass after the reconnection.
sim_send "unplug 800"
wait_sim_log '^fault unplug '
wait_for_pin rs485.is-connected FALSE 5
wait_for_pin2 rs485.is-connected FALSE 5
expect_eq "rpm-out of $C1 while out" 0 "$(getp spindle.rpm-out)"
expect_eq "rpm-out of $C2 while out" 0 "$(get2 spindle.rpm-out)"
expect_eq "at-speed of $C2 while out" FALSE "$(get2 spindle.at-speed)"
halcmd setp "$C2.spindle.rpm-in" 2400
wait_sim_log '^replug device ' 5
wait_until 10 run_is 8 "reverse 2400" || fail "drive 8 did not get its command after the line came back"
wait_for_pin rs485.is-connected TRUE
wait_for_pin2 rs485.is-connected TRUE
wait_for_pin spindle.at-speed TRUE
wait_for_pin2 spindle.at-speed TRUE
expect_eq "drive 7 after the line came back" "forward 1800" "$(run_of 7)"

# SIGTERM: both drives get their stop word, both components go.
tornix_stop
! comp_loaded "$C2" || fail "$C2 is still in the HAL after tornix ended"
expect_eq "exit status" 0 "$(cat "$TX_STATUS")"
expect_eq "last line" "$TX_NAME: application closed." "$(tail -n 1 "$TX_OUT")"
# With -d libmodbus tells its errors there; nothing else may be.
expect_eq "standard error" "" "$(grep -vxE 'ERROR .*|A non blocked signal was caught' "$TX_ERR")"
wait_until 5 run_is 7 "stop 1800" || fail "drive 7 not stopped: $(run_of 7)"
wait_until 5 run_is 8 "stop 2400" || fail "drive 8 not stopped: $(run_of 8)"
sim_stop
