# A USB RS485 adapter pulled out and plugged in again: the pseudo-terminal closes on both sides
# and its link goes; later a new one comes under the same link. tornix closes the line for a
# listed errno, tries to open it once per ConnectionDelay, counts every failed try, and sends
# the command of the moment in the first pass after it is back.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-unplug

delay=300
unplugged_ms=1500

# elapsed START MS: MS milliseconds have passed since START.
elapsed()
{
    [ $(($(now_ms) - $1)) -ge "$2" ]
}

outputs_stay_reset()
{
    local deadline=$(($(now_ms) + 600))
    while [ "$(now_ms)" -lt "$deadline" ]; do
        fault_outputs_are "$FAULT_RESET" || fail "outputs not reset while unplugged: $(fault_pins)"
        sleep 0.05
    done
}

# Each row: the fault | errno | how it is plugged in again. "after": pulled while tornix
# sleeps, so that its next write fails; without it, while tornix waits for a reply.
while IFS='|' read -r -u 3 command errno replug; do
    fault_begin RS485.ConnectionDelay=$delay
    e0=$(getp rs485.error-count)
    critical=$(tx_log_count 'critical error detected, connection closed\.$')
    attempts=$(tx_log_count 'connection attempt\.\.\.$')
    plugs=$(sim_log_count '^replug device ')
    sim_send "$command"
    wait_sim_log '^fault unplug '
    pulled=$(now_ms)
    [ ! -e "$LINK" ] || fail "the link is there while unplugged"

    # The command changes while the line is out.
    wait_until 3 fault_outputs_are "$FAULT_RESET" || fail "outputs not reset: $(fault_pins)"
    setp spindle.rpm-in 2000
    setp control.run-forward FALSE
    setp control.run-reverse TRUE
    outputs_stay_reset
    expect_eq "rs485.last-error after '$command'" "$errno" "$(getp rs485.last-error)"
    if [ "$replug" = command ]; then
        wait_until 10 elapsed "$pulled" $unplugged_ms
        sim_send replug
    fi
    fault_watch '^replug device ' $((plugs + 1))
    expect_eq "link after the replug" "$(sim_log_has "^replug device $(readlink "$LINK")$" && echo ok)" ok

    # One failed request, one close, then a try per ConnectionDelay: the last one opened it.
    tries=$(($(tx_log_count 'connection attempt\.\.\.$') - attempts))
    expect_eq "connections closed after '$command'" $((critical + 1)) \
        "$(tx_log_count 'critical error detected, connection closed\.$')"
    [ "$tries" -ge $((unplugged_ms / delay - 1)) ] && [ "$tries" -le $((unplugged_ms / delay + 1)) ] ||
        fail "$tries connection attempts in $unplugged_ms ms at one per $delay ms"
    expect_eq "rs485.error-count after '$command'" $((e0 + 1 + tries - 1)) \
        "$(getp rs485.error-count)"
    [ "$SUCCESSES" -ge "$FAULT_IS_CONNECTED_DELAY" ] &&
        [ "$SUCCESSES" -lt $((FAULT_IS_CONNECTED_DELAY + FAULT_PER_PASS)) ] ||
        fail "is-connected TRUE after $SUCCESSES requests since the replug"
    [ "$RECOVERY_MS" -le $((delay + 1000)) ] || fail "back $RECOVERY_MS ms after the replug"

    # The first pass on the new line: the reads (the groups in the loader's order), then
    # 2000 rpm (2000 x 100 / 60) in reverse, read back as 3333 x 60 / 100.
    expect_eq "the first pass after the replug" "read registers 0x3005
read coils 0x0010
read registers 0x3101
read registers 0x3100
read registers 0x3103
read registers 0x3102
write register 0x2001 = 0x0D05 (3333)
write register 0x2000 = 0x0002 (2)" \
        "$(sim_lines_after '^replug device ' | grep -E '^(read|write) ' | head -n 8 |
            sed 's/ ->.*//')"
    wait_until 3 fault_outputs_are "TRUE 1999.8 TRUE 3 230.5 123 TRUE FALSE TRUE FALSE" ||
        fail "not at speed in reverse after the replug: $(fault_pins)"
    echo "recovery: '$command', replug by $replug (ConnectionDelay $delay): $RECOVERY_MS ms after the replug, $tries attempts"
    tornix_stop
    expect_eq "tornix exit status after '$command'" 0 "$(cat "$TX_STATUS")"
    sim_stop
done 3<<ROWS
fault unplug 1 at 0x2000 after ms 0|5|command
fault unplug 1 at 0x3005 ms $unplugged_ms|104|itself
ROWS

# 5 not listed: the line is never closed, so the dead device stays in use after the replug,
# every pass fails twice (read and write pass), and nothing is tried.
fault_begin RS485.ConnectionDelay=$delay RS485.ConnectionErrorList=104
attempts=$(tx_log_count 'connection attempt\.\.\.$')
sim_send "fault unplug 1 at 0x2000 after ms 500"
wait_sim_log '^replug device '
outputs_stay_reset
e1=$(getp rs485.error-count)
t1=$(now_ms)
wait_until 2 elapsed "$t1" 1000
e2=$(getp rs485.error-count)
t2=$(now_ms)
passes=$(((t2 - t1) / 200))
[ $((e2 - e1)) -ge $(((passes - 1) * 2)) ] && [ $((e2 - e1)) -le $(((passes + 1) * 2)) ] ||
    fail "$((e2 - e1)) failures in $((t2 - t1)) ms of 200 ms passes"
expect_eq "rs485.last-error with 5 not listed" 5 "$(getp rs485.last-error)"
expect_eq "connections closed with 5 not listed" 0 \
    "$(tx_log_count 'critical error detected, connection closed\.$')"
expect_eq "connection attempts with 5 not listed" "$attempts" \
    "$(tx_log_count 'connection attempt\.\.\.$')"
fault_outputs_are "$FAULT_RESET" || fail "outputs not reset on a dead line: $(fault_pins)"
tornix_stop
expect_eq "tornix exit status on a dead line" 0 "$(cat "$TX_STATUS")"
sim_stop
