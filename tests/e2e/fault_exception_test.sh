# A drive that refuses a request with a Modbus exception: libmodbus gives 112345678 plus the
# exception code (EMBBADEXC for a code it does not know), tornix books one failure for each.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-exception

fault_request_rows exception <<'ROWS'
fault exception 1 at 0x2000|112345682|1|reset|5,104
fault exception 1 at 0x3005 code 1|112345679|1|kept|5,104
fault exception 2 at 0x2001 code 6|112345684|2|reset|5,104
fault exception 1 at 0x3103 code 32|112345692|1|kept|5,104
fault exception 1 at 0x3005|112345682|1|reset|5,104,112345682
ROWS
