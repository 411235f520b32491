// The Huanyang HY classic drive's own frames: they look like Modbus RTU and share its CRC, but
// the function codes and the data are the drive's (configs/drives/huanyang-hy.ini gives the
// source). They go out and come back on the line's descriptor with the same time bound,
// quiet wait and errno meanings as tornix's Modbus requests.
#ifndef TORNIX_HY_FRAME_H
#define TORNIX_HY_FRAME_H

#include "config.h"

#include <modbus.h>

#include <cstdint>

const int hyReadParameter = 0x01;
const int hyWriteParameter = 0x02;
const int hyWriteControl = 0x03;
const int hyReadStatus = 0x04;
const int hyWriteFrequency = 0x05;

// The highest status index that function 0x04 reads, and the highest PD number.
const int hyLastStatus = 7;
const int hyLastParameter = 255;

// The requests: 1 on success, -1 with errno as for a Modbus request (ETIMEDOUT, EMBBADCRC,
// EMBBADDATA, EMBBADSLAVE, or the system's error of the line).
int hy_read_parameter(modbus_t *ctx, const rs485_config_t &rs485, int parameter, uint16_t *value);
int hy_read_status(modbus_t *ctx, const rs485_config_t &rs485, int index, uint16_t *value);
// *STATUS gets the control-status byte (CNST) that the drive answers with.
int hy_write_control(modbus_t *ctx, const rs485_config_t &rs485, int control, uint8_t *status);
int hy_write_frequency(modbus_t *ctx, const rs485_config_t &rs485, uint16_t frequency);

// The frames, free of the line.

// Unit, function, length and data of a request, without the CRC: its length. VALUE is the PD
// number, the status index, the control byte or the frequency.
int hy_request(uint8_t *frame, int unit, int function, int value);
// As reply_length and check_reply of a Modbus reply: the whole length of a reply to REQUEST
// once HAVE bytes tell it (0 before), -1 with *ERROR when it is refused early; then 0 or the
// errno of a whole reply.
int hy_reply_length(const uint8_t *request, const uint8_t *reply, int have, int *error);
int hy_check_reply(const uint8_t *request, int requestLength, const uint8_t *reply, int length);
// The value a checked reply carries: the parameter, the status value, the CNST byte or the
// frequency echoed.
uint16_t hy_reply_value(const uint8_t *reply);

#endif
