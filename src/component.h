// The HAL component: pins, start-up, control loop and orderly stop.
#ifndef TORNIX_COMPONENT_H
#define TORNIX_COMPONENT_H

#include "config.h"
#include "pins.h"

// The at-speed output: a run pin on, a speed commanded, the line up, and the speed read back
// within the threshold (a fraction of the commanded magnitude). A NaN anywhere gives false.
bool at_speed(bool runForward, bool runReverse, double rpmIn, double rpmOut, bool isConnected,
              double threshold);

// What the loop sets after its passes. With no request in a row that succeeded the outputs go
// to their zero state; once isConnectedDelay of them came in a row the line is up, and the count
// stops there, so that no number of good requests can make it overflow.
struct pass_end_t {
    bool resetOutputs;
    int okCounter;
    bool isConnected;
    bool atSpeed;
};
pass_end_t pass_end(int okCounter, int isConnectedDelay, bool runForward, bool runReverse,
                    double rpmIn, double rpmOut, double threshold);

// Run mode: 0 after an orderly stop, -1 when start-up failed.
int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig);

#endif
