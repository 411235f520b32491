# A drive that does not answer: libmodbus waits its response time-out of 0.5 s and gives
# ETIMEDOUT (110); tornix books one failure for each request left unanswered.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-no-reply

fault_request_rows no-reply <<'ROWS'
fault no-reply 1 at 0x2000|110|1|reset|5,104
fault no-reply 1 at 0x3005|110|1|kept|5,104
fault no-reply 2|110|2|reset|5,104
fault no-reply 1 at 0x3005|110|1|reset|5,104,110
ROWS
