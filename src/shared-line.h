// Several drives on one RS485 line, one configuration file each.
#ifndef TORNIX_SHARED_LINE_H
#define TORNIX_SHARED_LINE_H

#include "config.h"

// The line is one: every file gives the same line settings, and each drive its own
// ComponentName and SlaveAddress. 0, or -1 with one line on standard error that names the two
// FILES and the key.
int check_shared_line(char *const files[], const QVector<main_config_t> &configs);

#endif
