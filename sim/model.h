// Drive models: what one drive's manual says its registers and coils mean, beyond what the
// tornix configuration tells the simulated drive.
#ifndef TORNIX_SIM_MODEL_H
#define TORNIX_SIM_MODEL_H

#include "sim.h"

// One model, named as its profile in configs/drives is (the file name without ".ini").
struct model_t {
    const char *name;
    // Once at start, after the configuration is read: the registers and coils the manual
    // lists (named for --strict), and their values at power-on.
    void (*setup)(sim_t &sim);
    // A register (TABLE_REGISTERS) or coil (TABLE_COILS) that a master wrote. The model
    // decodes it as the drive does; true when it took the write, so that the configuration's
    // own decoding leaves it alone.
    bool (*written)(sim_t &sim, int table, int address, uint16_t value);
    // After the spindle moved, a trip or a reset: the status registers and coils follow it.
    void (*update)(sim_t &sim);
};

// The model of NAME, or null when there is none.
const model_t *find_model(const QString &name);

// The names of every model, for the help and the error message.
QString model_names();

#endif
