// libmodbus opens the device with O_EXCL, which a character device ignores, and takes no lock:
// two programs would both run the line and garble each other's frames. A program that holds
// a serial device says so with an exclusive flock (as tornix does, and pyserial's exclusive
// open) or with the terminal's exclusive mode, TIOCEXCL, which refuses other opens with EBUSY
// but lets root's through: tornix heeds both.
#include "serial-device.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

// FD kept for this program while it stays open: 0, or -1 with errno.
static int hold_device(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        return -1;
    }
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        errno = EBUSY;
        return -1;
    }
    return 0;
}

int connect_device(modbus_t *ctx, const char *device)
{
    // A look first: libmodbus's connect sets the line up, and would change the settings of a
    // line that another program runs. The look's lock goes with its descriptor. A device that
    // does not open fails the connect alike, which then says so in its trace.
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        const int held = hold_device(fd);
        const int err = errno;
        close(fd);
        if (held < 0) {
            errno = err;
            return -1;
        }
    }
    if (modbus_connect(ctx) == -1)
        return -1;
    if (hold_device(modbus_get_socket(ctx)) < 0) {
        const int heldErr = errno;
        modbus_close(ctx);
        errno = heldErr;
        return -1;
    }
    return 0;
}

void device_error(const char *name, const char *device, int err)
{
    if (err == EBUSY)
        fprintf(stderr, "%s: %s is held by another program\n", name, device);
    else
        fprintf(stderr, "%s: cannot open %s: %s\n", name, device, modbus_strerror(err));
}
