// The serial device of the line: named in every message about it, and one program's at a time.
#ifndef TORNIX_SERIAL_DEVICE_H
#define TORNIX_SERIAL_DEVICE_H

#include <modbus.h>

// modbus_connect of CTX, whose device is DEVICE, for this program alone while it stays open: 0,
// or -1 with errno, EBUSY when another program holds the device.
int connect_device(modbus_t *ctx, const char *device);

// Why DEVICE did not open as the line, ERR the errno of connect_device.
void device_error(const char *name, const char *device, int err);

#endif
