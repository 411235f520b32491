// Drive communication: silence before requests, outcome booking, read and write passes.
#ifndef TORNIX_DRIVE_H
#define TORNIX_DRIVE_H

#include "config.h"

#endif
