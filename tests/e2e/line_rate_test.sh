# The line runs at the configured rate, one that libmodbus does not know included, from the
# first connect and again after a reconnection.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin line-rate

# "ispeed ospeed" of the pseudo-terminal that tornix holds, through termios2: stty and the old
# termios calls show only the rates that have a B-constant.
line_rate()
{
    python3 - "$LINK" <<'PY'
import fcntl, os, struct, sys
TCGETS2 = 0x802C542A  # struct termios2 is 44 bytes, the two speeds last
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
tio = fcntl.ioctl(fd, TCGETS2, bytes(44))
os.close(fd)
print("%d %d" % struct.unpack_from("II", tio, 36))
PY
}

for baud in 14400 250000 19200; do
    new_comp
    config=$(make_config register.ini RS485.BaudRate=$baud RS485.ConnectionDelay=100)
    sim_start "$config"
    tornix_start "$config"
    wait_for_pin rs485.is-connected TRUE 5
    expect_eq "the line's rate at $baud baud" "$baud $baud" "$(line_rate)"

    # Unplugged in a read, plugged in again on a new pseudo-terminal, which starts at its own
    # default rate.
    sim_send "fault unplug 1 at 0x3005 ms 500"
    wait_sim_log '^replug device ' 10 || fail "never plugged in again"
    wait_for_pin rs485.is-connected TRUE 10
    expect_eq "the line's rate at $baud baud after the reconnection" "$baud $baud" "$(line_rate)"
    tornix_stop
    expect_orderly_stop
    sim_stop
done
