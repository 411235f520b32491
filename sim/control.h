// The control channel: the commands on the FIFO or standard input, and --set.
#ifndef TORNIX_SIM_CONTROL_H
#define TORNIX_SIM_CONTROL_H

#include "sim.h"

// A user parameter by PinName or group name, reg:ADDRESS or coil:ADDRESS.
int find_place(const sim_t &sim, const QString &name, place_t &place, const QString &whole);

// NAME=VALUE for a user parameter, reg:ADDRESS or coil:ADDRESS.
int set_value(sim_t &sim, const QString &assignment);

// The FIFO made afresh, or standard input for "-".
int open_control(sim_t &sim);

// What the channel holds; every whole line is run as a command.
void read_commands(sim_t &sim);

#endif
