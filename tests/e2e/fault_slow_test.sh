# A drive that answers after the response time-out: ETIMEDOUT (110) and one failure. A late
# reply that comes while tornix sleeps lies in its input until the next request, which must
# not take it for its own answer; one that a new request overtakes is dropped by the drive.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin fault-slow

# The control word is the last request of a pass: its reply 600 ms late comes in the 200 ms
# loop sleep that follows the 500 ms time-out. After a time-out tornix lets the line go quiet
# before its next request, so a reply 700 ms late (the default) is still sent, and dropped.
fault_request_rows slow <<'ROWS'
fault slow 1 at 0x2000 ms 600|110|1|reset|5,104|^slow reply sent$
fault slow 1 at 0x3005|110|1|kept|5,104|^slow reply sent$
fault slow 1 at 0x3005 ms 600|110|1|reset|5,104,110|^slow reply sent$
ROWS
