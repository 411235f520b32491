// The HAL component: pins, start-up, control loop and orderly stop.
#ifndef TORNIX_COMPONENT_H
#define TORNIX_COMPONENT_H

#include "config.h"
#include "pins.h"

// The at-speed output: a run pin on, a speed commanded, the line up, and the speed read back
// within the threshold (a fraction of the commanded magnitude). A NaN anywhere gives false.
bool at_speed(bool runForward, bool runReverse, double rpmIn, double rpmOut, bool isConnected,
              double threshold);

// Run mode: 0 after an orderly stop, -1 when start-up failed.
int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig);

#endif
