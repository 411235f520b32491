// The line's rate as configured, also where libmodbus does not know it.
#ifndef TORNIX_LINE_RATE_H
#define TORNIX_LINE_RATE_H

// Sets BAUD on the open serial device FD unless it already runs at that rate; a rate with no
// B-constant is set as a free rate (termios2, BOTHER). 0, or -1 with errno when the device
// refuses it.
int set_line_rate(int fd, int baud);

// The rate the device FD is set to, as the kernel reports it; -1 with errno on failure.
int line_rate(int fd);

#endif
