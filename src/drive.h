// Drive communication: silence before requests, outcome booking, read and write passes.
#ifndef TORNIX_DRIVE_H
#define TORNIX_DRIVE_H

#include "config.h"

#include <modbus.h>

void protocol_delay(const rs485_config_t &rs485);
void delay_ms(const int &ms);

// One pass each: 0 when every request succeeded, -1 at the first failed one.
int read_modbus_data(modbus_t *ctx, const main_config_t &config,
                     const QVector<user_config_t> &userConfig);
int write_modbus_data(modbus_t *ctx, const main_config_t &config);

#endif
