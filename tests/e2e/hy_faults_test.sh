# Faults of an HY drive's line, booked as on a Modbus line: the errno that libmodbus gives for
# the same fault on the error pins, one failure per spoilt request, is-connected back after
# IsConnectedDelay good requests, and the line closed and opened again only for a listed
# errno.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin hy-faults

error_count_is()
{
    [ "$(getp rs485.error-count)" -eq "$1" ]
}

# Each row: the fault (at a status index, or any request) | errno | failed requests |
# ConnectionErrorList.
while IFS='|' read -r -u 3 command errno failed list; do
    new_comp
    config=$(make_config hy.ini RS485.ProtocolDelay=4 RS485.LoopDelay=200 \
        RS485.ConnectionDelay=1000 RS485.ConnectionErrorList="$list")
    sim_start "$config" --line-timing --accel 0
    tornix_start "$config" -d
    setp spindle.rpm-in 12000
    setp control.run-forward TRUE
    wait_for_pin spindle.at-speed TRUE
    wait_for_pin rs485.is-connected TRUE
    e0=$(getp rs485.error-count)
    closes=$(grep -c 'critical error detected, connection closed\.$' "$TX_OUT")
    sim_send "$command"
    wait_until 10 error_count_is $((e0 + failed)) ||
        fail "error-count $(getp rs485.error-count) after '$command', not $((e0 + failed))"
    expect_eq "last-error after '$command'" "$errno" "$(getp rs485.last-error)"
    wait_for_pin rs485.is-connected TRUE
    wait_for_pin spindle.at-speed TRUE
    expect_eq "error-count once back after '$command'" $((e0 + failed)) "$(getp rs485.error-count)"
    closed=0
    case ",$list," in *",$errno,"*) closed=1 ;; esac
    expect_eq "connections closed after '$command'" $((closes + closed)) \
        "$(grep -c 'critical error detected, connection closed\.$' "$TX_OUT")"
    tornix_stop
    expect_eq "tornix exit status after '$command'" 0 "$(cat "$TX_STATUS")"
    sim_stop
done 3<<'ROWS'
fault no-reply 1 at 1|110|1|5,104
fault no-reply 2|110|2|5,104
fault crc 1 at 1|112345690|1|5,104
fault crc 1 at 4|112345690|1|5,104,112345690
fault garbage 1 at 3|112345695|1|5,104
fault slow 1 at 4|110|1|5,104
fault slow 1 at 1 ms 600|110|1|5,104,110
ROWS
