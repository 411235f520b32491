// Drive communication: silence before requests, outcome booking, read and write passes.
#ifndef TORNIX_DRIVE_H
#define TORNIX_DRIVE_H

#include "config.h"

#include <QByteArray>
#include <modbus.h>

#include <cstdint>
#include <ctime>

struct hal_main_data_t;
struct hal_user_data_t;

void protocol_delay(const rs485_config_t &rs485);
void delay_ms(const int &ms);

// One pass each: 0 when every request succeeded, -1 at the first failed one.
int read_modbus_data(modbus_t *ctx, const main_config_t &config,
                     const QVector<user_config_t> &userConfig);
int write_modbus_data(modbus_t *ctx, const main_config_t &config);

// One value of the read pass: the silence, then one request by FUNCTIONCODE (1 and 2 a coil
// or input, 4 an input register, any other a holding register). *WORD gets the register, or
// 1 or 0 for a bit. The library's result, unbooked: the probe reads without HAL pins.
int read_value(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
               uint16_t *word);

// What the pins of a value read take.
double rpm_out_value(uint16_t word, const spindle_out_config_t &rpmOut);
// A user parameter's pins by its kind: bit (and its -not) for coils, inputs and bit registers,
// else the one of its PinType.
struct user_value_t {
    bool bit;
    double f;
    int32_t s;
    uint32_t u;
};
user_value_t user_value(uint16_t word, const user_config_t &user);

// The command pins, read once: every request of a write pass sends the same command.
struct command_t {
    double rpm;
    bool runForward;
    bool runReverse;
    bool faultReset;
};

// One drive of the line: its configuration, its pins, and what the passes keep of it.
struct drive_t {
    const main_config_t *config = nullptr;
    const QVector<user_config_t> *users = nullptr;
    hal_main_data_t *mdata = nullptr;
    hal_user_data_t **udata = nullptr;
    // Requests in a row that succeeded, as okCounter for a drive alone.
    int okCounter = 0;
    // What the drive last took of the coils, as far as tornix knows: at start, and after a
    // write that failed, the run coil may be on.
    bool runMayBeOn = true;
    bool resetOn = false;
    // The values the last read pass read, in its order: rpm-out first, then the user
    // parameters; a pass ends at its first failed request.
    int valuesRead = 0;
    // An HY drive's control status, from its reply to the last control byte.
    uint8_t controlStatus = 0;
    // The name the traces begin with; empty: the program's.
    QByteArray traceName;
};

// The passes of one drive; the context must already address its unit.
int read_drive(modbus_t *ctx, drive_t &drive);
int write_drive(modbus_t *ctx, drive_t &drive, const command_t &command);
int stop_drive(modbus_t *ctx, drive_t &drive);

command_t read_command();
command_t drive_command(const hal_main_data_t *mdata);
// The write pass of a command read before.
int write_command(modbus_t *ctx, const main_config_t &config, const command_t &command);
// The stop command once, as the last word to the drive: the stop word, or the run coil FALSE.
int write_stop(modbus_t *ctx, const main_config_t &config);
// What the coils of the drive hold is unknown again (a new start).
void forget_written_coils();

// The arithmetic of the passes, free of the line and of HAL.

// The silence before a request: protocolDelay character times of the configured line.
int64_t silence_ns(const rs485_config_t &rs485);
// The bits of one character on the line: start bit, data bits, parity bit unless N, stop bits.
int bits_per_char(const rs485_config_t &rs485);

// The line as run mode opens it: a context for UNIT at the configured rate and format, or
// nullptr once the reason is on standard error (the caller adds its "fatal error.").
modbus_t *open_line(const rs485_config_t &rs485, int unit, const char *name);
// A non-negative duration as nanosleep takes it.
timespec ns_to_timespec(int64_t ns);
// The speed the drive is asked for, in rpm: the magnitude clamped to the speed limits (a NaN
// asks for the slowest).
double commanded_rpm(double rpm, const common_config_t &common);
// The run coil goes before the direction coil when it may be on and goes off.
bool run_coil_first(bool runMayBeOn, bool run);
// The speed register value for a commanded rpm: its magnitude clamped to the speed limits,
// scaled, truncated, and held at 65535 when the scale goes past 16 bits.
uint16_t speed_word(double rpm, const common_config_t &common, const spindle_in_config_t &rpmIn);
// The command word: fault reset (when configured) over forward over reverse over stop.
uint16_t control_word(bool runForward, bool runReverse, bool faultReset,
                      const control_config_t &control);
// A register's word as a number: two's complement when the register is signed.
int32_t register_value(uint16_t word, bool isSigned);
// A register value scaled for a float, s32 or u32 pin; the integer ones truncate toward zero
// and saturate to the pin's range.
double scaled_float(int32_t value, int multiplier, int divider);
int32_t scaled_s32(int32_t value, int multiplier, int divider);
uint32_t scaled_u32(uint16_t value, int multiplier, int divider);
// A register value as a bit pin.
bool masked_bit(uint16_t value, int bitMask);
// The error count after one more failure: it stops at the top of its s32 pin, never wraps.
int32_t error_count_up(int32_t count);

#endif
