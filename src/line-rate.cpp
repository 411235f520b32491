// libmodbus's RTU backend maps the configured rate onto a fixed list of B-constants and opens
// any other rate at 9600 without a word, while the silences are computed from the configured
// rate. termios2 takes the rate as a number. <asm/termbits.h> clashes with <termios.h>, so
// this file is the one place that talks termios2.
#include "line-rate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

int line_rate(int fd)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int>(tio.c_ospeed);
}

int set_line_rate(int fd, int baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    if (static_cast<int>(tio.c_ospeed) == baud && static_cast<int>(tio.c_ispeed) == baud)
        return 0;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return -1;
    // A driver may take the request and keep another rate: only the rate read back counts.
    const int now = line_rate(fd);
    if (now < 0)
        return -1;
    if (now != baud) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
