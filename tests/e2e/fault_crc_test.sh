# Noise that spoils a reply: libmodbus finds a bad CRC (EMBBADCRC), tornix books one failure
# for each spoilt reply and goes on.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-crc

fault_request_rows crc <<'ROWS'
fault crc 1 at 0x2000|112345690|1|reset|5,104
fault crc 1 at 0x3005|112345690|1|kept|5,104
fault crc 3|112345690|3|reset|5,104
fault crc 1 at 0x3005|112345690|1|reset|5,104,112345690
ROWS
