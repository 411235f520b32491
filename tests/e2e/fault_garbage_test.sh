# Noise ahead of a reply: libmodbus takes the first bytes for a frame from another slave
# (EMBBADSLAVE, 112345695) and fails at once; tornix empties the line before its next request,
# so the real reply behind the noise is never taken for the answer to that one.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-garbage

fault_request_rows garbage <<'ROWS'
fault garbage 1 at 0x2000|112345695|1|reset|5,104
fault garbage 1 at 0x3005|112345695|1|kept|5,104
fault garbage 4|112345695|4|reset|5,104
fault garbage 1 at 0x3005|112345695|1|reset|5,104,112345695
ROWS
