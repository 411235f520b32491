// The HAL component: pins, start-up, control loop and orderly stop.
#ifndef TORNIX_COMPONENT_H
#define TORNIX_COMPONENT_H

#include "config.h"

#include <hal.h>

// The nine fixed pins, in HAL shared memory.
struct hal_main_data_t {
    hal_bit_t *isConnected;
    hal_s32_t *errorCount;
    hal_s32_t *lastError;
    hal_bit_t *runForward;
    hal_bit_t *runReverse;
    hal_bit_t *faultReset;
    hal_bit_t *atSpeed;
    hal_float_t *rpmInPin;
    hal_float_t *rpmOutPin;
};

// The pins of one user parameter; only those of its own kind are made.
struct hal_user_data_t {
    hal_u32_t *pinU32;
    hal_s32_t *pinS32;
    hal_float_t *pinFloat;
    hal_bit_t *pinBit;
    hal_bit_t *pinBitNot;
};

// The at-speed output: a run pin on, a speed commanded, the line up, and the speed read back
// within the threshold (a fraction of the commanded magnitude). A NaN anywhere gives false.
bool at_speed(bool runForward, bool runReverse, double rpmIn, double rpmOut, bool isConnected,
              double threshold);

// Run mode: 0 after an orderly stop, -1 when start-up failed.
int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig);

#endif
