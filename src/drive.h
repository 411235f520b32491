// Drive communication: silence before requests, outcome booking, read and write passes.
#ifndef TORNIX_DRIVE_H
#define TORNIX_DRIVE_H

#include "config.h"
#include "read-plan.h"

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
// One request of a read plan: the silence, then COUNT registers into WORDS, or COUNT bits (as 1
// or 0) into WORDS for function 1 or 2, or an HY drive's one value. COUNT on success, -1 with
// errno.
int read_request(modbus_t *ctx, const rs485_config_t &rs485, const read_request_t &request,
                 uint16_t *words);
// The raw value of VALUE in what REQUEST read: its register, or its two as one 32-bit word in
// ORDER.
uint32_t value_raw(const read_request_t &request, const read_value_t &value, const uint16_t *words,
                   word_order_t order);
// The line on standard error when the drive refuses REQUEST as a block (ERROR): once, as its
// values are read one by one from then on.
void tell_refused_block(const main_config_t &config, const read_request_t &request, int error);
// The most one request reads, as words.
const int maxReadWords = maxReadBits;

// What the pins of a value read take, from its register (or its two as one 32-bit word).
double rpm_out_value(uint32_t raw, const spindle_out_config_t &rpmOut);
// A user parameter's pins by its kind: bit (and its -not) for coils, inputs and bit registers,
// else the one of its PinType.
struct user_value_t {
    bool bit;
    double f;
    int32_t s;
    uint32_t u;
};
user_value_t user_value(uint32_t raw, const user_config_t &user);

// The command pins, read once: every request of a write pass sends the same command.
struct command_t {
    double rpm;
    bool runForward;
    bool runReverse;
    bool faultReset;
};

// What the drive last took of the write passes, as far as tornix knows.
struct drive_took_t {
    // The last run or stop request delivered was a run one, or it is unknown: at start, and
    // after one that failed.
    bool runMayBeOn = true;
    // The fault reset coil may be on.
    bool resetOn = false;
    // The words of the start sequence delivered since it began again.
    int sequenceStep = 0;
    // The run word went out after the sequence, and no stop or reset since.
    bool runDelivered = false;
};

// One request of a write pass, as an encoder plans it.
typedef int write_role_t;
const write_role_t roleSpeed = 0;     // the speed word, or an HY drive's frequency
const write_role_t roleControl = 1;   // the run or stop word or coil, its action coil, HY byte
const write_role_t roleDirection = 2; // the direction register or coil
const write_role_t roleResetOff = 3;  // the fault reset coil back to FALSE
const write_role_t roleReset = 4;     // the fault reset register or coil

typedef int write_kind_t;
const write_kind_t kindRegister = 0;
const write_kind_t kindCoil = 1;
const write_kind_t kindHyFrequency = 2;
const write_kind_t kindHyControl = 3;

struct write_request_t {
    write_role_t role;
    write_kind_t kind;
    int function;
    int address;
    // The word (signed speed words as the number they stand for), or 1 or 0 for a coil.
    int value;
    // The drive runs once it takes it (a run word or coil).
    bool run;
    // It delivers a fault reset.
    bool reset;
    // A word of the start sequence: its index; -1 otherwise.
    int sequenceIndex;
    // What the trace calls it.
    const char *what;
};

const int maxWriteRequests = 6;
struct write_plan_t {
    write_request_t requests[maxWriteRequests];
    int count;
};

// One drive of the line: its configuration, its pins, and what the passes keep of it.
struct drive_t {
    const main_config_t *config = nullptr;
    const QVector<user_config_t> *users = nullptr;
    hal_main_data_t *mdata = nullptr;
    hal_user_data_t **udata = nullptr;
    // Requests in a row that succeeded, as okCounter for a drive alone.
    int okCounter = 0;
    drive_took_t took;
    // The state word of this pass's read: read, and the running one.
    bool stateRead = false;
    bool stateMatches = false;
    // The read pass's requests, planned once; a block the drive refuses is split in it.
    read_plan_t plan;
    bool planned = false;
    // The values the last read pass filled: how many, and which (rpm-out at 0, the user
    // parameters after it); a pass ends at its first failed request, and rpm-out's request is
    // its first.
    int valuesRead = 0;
    QVector<bool> valueRead;
    // An HY drive's control status, from its reply to the last control byte.
    uint8_t controlStatus = 0;
    // The name the traces begin with; empty: the program's.
    QByteArray traceName;
};

// The passes of one drive; the context must already address its unit. The read pass plans its
// requests first when plan_drive_reads has not.
void plan_drive_reads(drive_t &drive);
int read_drive(modbus_t *ctx, drive_t &drive);
// The last read pass filled VALUE (0 rpm-out, 1 on the user parameters).
bool value_read(const drive_t &drive, int value);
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
// The line was opened again: the start sequence begins again at its first word.
void restart_sequence(drive_t &drive);

// The arithmetic of the passes, free of the line and of HAL.

// The silence before a request: protocolDelay character times of the configured line.
int64_t silence_ns(const rs485_config_t &rs485);
// The bits of one character on the line: start bit, data bits, parity bit unless N, stop bits.
int bits_per_char(const rs485_config_t &rs485);

// The line as run mode opens it: a context for UNIT at the configured rate and format (or
// connected to the configured TCP server), or nullptr once the reason is on standard error (the
// caller adds its "fatal error.").
modbus_t *open_line(const rs485_config_t &rs485, int unit, const char *name);
// The line connected again after it was closed, for this program alone (a serial device) or to
// its server: 0, or -1 with errno.
int connect_line(modbus_t *ctx, const rs485_config_t &rs485);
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
// The signed speed word: the clamped, scaled magnitude, negative for REVERSE, held within
// -32768..32767.
int32_t signed_speed_word(double rpm, bool reverse, const common_config_t &common,
                          const spindle_in_config_t &rpmIn);
// The speed request's value for a command: the signed word when the speed is signed (negative
// for reverse: runReverse without runForward), else speed_word.
int32_t command_speed_value(const command_t &command, const main_config_t &config);

// The ordered requests of one write pass: the speed word, then the control model's requests for
// COMMAND and what the drive TOOK. Above every model: a stop goes before the direction when the
// drive may be running, else the direction goes first; the fault reset goes last.
write_plan_t plan_write(const command_t &command, const drive_took_t &took,
                        const main_config_t &config);
// The stop on exit: the one request that stops the drive, whatever the sequence's step.
write_request_t plan_stop(const main_config_t &config);
// What the drive took after REQUEST went out: DELIVERED, or failed (then it is sent again).
void took_after(drive_took_t &took, const write_request_t &request, bool delivered);
// The state word is the running one: equal to the value under the mask.
bool state_matches(uint16_t state, const control_config_t &control);
// The command runs, the run word went out in an earlier pass, but the state read in this pass
// is not the running one: the sequence starts again.
bool sequence_restarts(const drive_took_t &took, const command_t &command,
                       const control_config_t &control, bool stateRead, bool stateMatches);

// A register's word as a number: two's complement when the register is signed.
int32_t register_value(uint16_t word, bool isSigned);
// Two registers as one 32-bit word: WORDS[0] is the register at Address.
uint32_t register_pair(const uint16_t words[2], word_order_t order);
// A value of WORDS registers (RAW: the register, or the two as one word) as a number: two's
// complement of its width when signed.
int64_t raw_value(uint32_t raw, int words, bool isSigned);
// A register value scaled for a float, s32 or u32 pin; the integer ones truncate toward zero
// and saturate to the pin's range.
double scaled_float(int64_t value, int multiplier, int divider);
int32_t scaled_s32(int64_t value, int multiplier, int divider);
uint32_t scaled_u32(int64_t value, int multiplier, int divider);
// A register value as a bit pin.
bool masked_bit(uint16_t value, int bitMask);
// The error count after one more failure: it stops at the top of its s32 pin, never wraps.
int32_t error_count_up(int32_t count);

#endif
