#include "hy-frame.h"
#include "request.h"

#include <cerrno>

// Unit, function, length byte and three data bytes at most.
static const int requestCapacity = 8;
// The longest reply: a parameter of two bytes, [u][01][03][PD][hi][lo][CRC].
static const int replyCapacity = 8;

static uint16_t field(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

int hy_request(uint8_t *frame, int unit, int function, int value)
{
    frame[0] = static_cast<uint8_t>(unit);
    frame[1] = static_cast<uint8_t>(function);
    switch (function) {
    case hyReadParameter:
        // The PD number, then room for the value the reply puts there.
        frame[2] = 3;
        frame[3] = static_cast<uint8_t>(value);
        frame[4] = 0;
        frame[5] = 0;
        return 6;
    case hyWriteFrequency:
        frame[2] = 2;
        frame[3] = static_cast<uint8_t>(value >> 8);
        frame[4] = static_cast<uint8_t>(value);
        return 5;
    default:
        // The control byte or the status index.
        frame[2] = 1;
        frame[3] = static_cast<uint8_t>(value);
        return 4;
    }
}

// The data lengths a reply may give: a parameter comes in one byte or two.
static bool length_fits(int function, int length)
{
    switch (function) {
    case hyReadParameter:
        return length == 2 || length == 3;
    case hyWriteControl:
        return length == 1;
    case hyReadStatus:
        return length == 3;
    case hyWriteFrequency:
        return length == 2;
    }
    return false;
}

int hy_reply_length(const uint8_t *request, const uint8_t *reply, int have, int *error)
{
    if (have < 1)
        return 0;
    if (reply[0] != request[0]) {
        *error = EMBBADSLAVE;
        return -1;
    }
    if (have < 2)
        return 0;
    if (reply[1] != request[1]) {
        *error = EMBBADDATA;
        return -1;
    }
    if (have < 3)
        return 0;
    if (!length_fits(request[1], reply[2])) {
        *error = EMBBADDATA;
        return -1;
    }
    return 3 + reply[2] + 2;
}

int hy_check_reply(const uint8_t *request, int requestLength, const uint8_t *reply, int length)
{
    const uint16_t crc = static_cast<uint16_t>(reply[length - 2] | reply[length - 1] << 8);
    if (modbus_crc(reply, length - 2) != crc)
        return EMBBADCRC;
    switch (request[1]) {
    case hyReadParameter:
    case hyReadStatus:
        // The reply names the parameter or index it carries: another one is not this reply.
        return reply[3] == request[3] ? 0 : EMBBADDATA;
    case hyWriteFrequency:
        // The drive echoes the frequency it took.
        for (int i = 3; i < requestLength; i++) {
            if (reply[i] != request[i])
                return EMBBADDATA;
        }
        return 0;
    }
    return 0;
}

uint16_t hy_reply_value(const uint8_t *reply)
{
    switch (reply[1]) {
    case hyReadParameter:
        return reply[2] == 3 ? field(reply + 4) : reply[4];
    case hyReadStatus:
        return field(reply + 4);
    case hyWriteFrequency:
        return field(reply + 3);
    }
    return reply[3];
}

static int longest_reply(const uint8_t *)
{
    return replyCapacity;
}

static const reply_rules_t hyRules = {hy_reply_length, hy_check_reply, longest_reply};

// One request and its checked reply; the unit is the context's.
static int hy_exchange(modbus_t *ctx, const rs485_config_t &rs485, int function, int value,
                       uint16_t *result)
{
    uint8_t request[requestCapacity], reply[replyCapacity];
    const int length = hy_request(request, modbus_get_slave(ctx), function, value);
    if (request_exchange(ctx, rs485, hyRules, request, length, reply) < 0)
        return -1;
    *result = hy_reply_value(reply);
    return 1;
}

int hy_read_parameter(modbus_t *ctx, const rs485_config_t &rs485, int parameter, uint16_t *value)
{
    return hy_exchange(ctx, rs485, hyReadParameter, parameter, value);
}

int hy_read_status(modbus_t *ctx, const rs485_config_t &rs485, int index, uint16_t *value)
{
    return hy_exchange(ctx, rs485, hyReadStatus, index, value);
}

int hy_write_control(modbus_t *ctx, const rs485_config_t &rs485, int control, uint8_t *status)
{
    uint16_t cnst = 0;
    if (hy_exchange(ctx, rs485, hyWriteControl, control, &cnst) < 0)
        return -1;
    *status = static_cast<uint8_t>(cnst);
    return 1;
}

int hy_write_frequency(modbus_t *ctx, const rs485_config_t &rs485, uint16_t frequency)
{
    uint16_t echo = 0;
    return hy_exchange(ctx, rs485, hyWriteFrequency, frequency, &echo);
}
