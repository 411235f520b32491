// The HAL component: pins, start-up, control loop and orderly stop.
#ifndef TORNIX_COMPONENT_H
#define TORNIX_COMPONENT_H

#include "config.h"

// Run mode: 0 after an orderly stop, -1 when start-up failed.
int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig);

#endif
