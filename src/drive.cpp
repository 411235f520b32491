#include "drive.h"
#include "globals.h"
#include "hy-frame.h"
#include "line-rate.h"
#include "pins.h"
#include "request.h"
#include "serial-device.h"
#include "tcp-line.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static const int64_t nsPerSecond = 1000000000;

int64_t silence_ns(const rs485_config_t &rs485)
{
    if (rs485.baudRate <= 0)
        return 0;
    const int64_t bitsPerChar = bits_per_char(rs485);
    const int64_t nsPerBit = nsPerSecond / rs485.baudRate;
    return nsPerBit * rs485.protocolDelay * bitsPerChar;
}

int bits_per_char(const rs485_config_t &rs485)
{
    const int parityBits = rs485.parity == QLatin1String("N") ? 0 : 1;
    return 1 + rs485.dataBits + parityBits + rs485.stopBits;
}

static char parity_char(const QString &parity)
{
    if (parity.isEmpty() || parity.at(0).unicode() > 0xFF)
        return 0;
    return parity.at(0).toLatin1();
}

modbus_t *open_line(const rs485_config_t &rs485, int unit, const char *name)
{
    if (is_tcp_line(rs485))
        return open_tcp_line(rs485, unit, name);
    const QByteArray device = rs485.serialDevice.toLocal8Bit();
    modbus_t *ctx = modbus_new_rtu(device.constData(), rs485.baudRate, parity_char(rs485.parity),
                                   rs485.dataBits, rs485.stopBits);
    if (!ctx)
        return nullptr;
    set_line_debug(ctx, debugFlag);
    modbus_set_slave(ctx, unit);
    if (connect_device(ctx, device.constData()) == -1) {
        device_error(name, device.constData(), errno);
        modbus_free(ctx);
        return nullptr;
    }
    // libmodbus opens a rate that it does not know at 9600: the line runs at the configured
    // rate, which the silences are computed from.
    if (set_line_rate(modbus_get_socket(ctx), rs485.baudRate) < 0) {
        fprintf(stderr, "%s: %s refuses the rate of %d baud: %s\n", name, device.constData(),
                rs485.baudRate, strerror(errno));
        modbus_close(ctx);
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

int connect_line(modbus_t *ctx, const rs485_config_t &rs485)
{
    if (is_tcp_line(rs485))
        return connect_tcp(ctx);
    return connect_device(ctx, rs485.serialDevice.toLocal8Bit().constData());
}

timespec ns_to_timespec(int64_t ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / nsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % nsPerSecond);
    return ts;
}

// Nothing to wait for is no sleep at all: a zero-length sleep still costs a timer interrupt and
// a trip through the scheduler, at every request with ProtocolDelay=0 and every pass with
// LoopDelay=0. WHOLE sleeps to the end through any signal; otherwise a signal ends the sleep.
static void sleep_ns(int64_t ns, bool whole)
{
    if (ns <= 0)
        return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const int64_t end = static_cast<int64_t>(until.tv_sec) * nsPerSecond + until.tv_nsec + ns;
    until = ns_to_timespec(end);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR && whole) {
    }
}

// The silence is the line's rule between frames: a request sent early may be taken by the
// drive as the tail of the last frame, so a signal never shortens it.
void protocol_delay(const rs485_config_t &rs485)
{
    sleep_ns(silence_ns(rs485), true);
}

// A stop request must not wait for the rest of the loop's sleep.
void delay_ms(const int &ms)
{
    sleep_ns(static_cast<int64_t>(ms) * 1000000, false);
}

double commanded_rpm(double rpm, const common_config_t &common)
{
    double s = std::fabs(rpm);
    // A speed that is no number commands the slowest speed, as a stopped spindle does.
    if (std::isnan(s))
        s = common.minSpeedRpm;
    if (s < common.minSpeedRpm)
        s = common.minSpeedRpm;
    if (s > common.maxSpeedRpm)
        s = common.maxSpeedRpm;
    return s;
}

uint16_t speed_word(double rpm, const common_config_t &common, const spindle_in_config_t &rpmIn)
{
    const double v = commanded_rpm(rpm, common) * rpmIn.multiplier / rpmIn.divider;
    // The low 16 bits of a larger value would command some arbitrary slower speed.
    if (v >= 65535.0)
        return 65535;
    if (!(v > 0.0))
        return 0;
    return static_cast<uint16_t>(v);
}

uint16_t control_word(bool runForward, bool runReverse, bool faultReset,
                      const control_config_t &control)
{
    int word = control.stopValue;
    if (runReverse)
        word = control.runReverseValue;
    if (runForward)
        word = control.runForwardValue;
    if (faultReset && control.faultResetValue != faultResetNotSet)
        word = control.faultResetValue;
    return static_cast<uint16_t>(word);
}

int32_t signed_speed_word(double rpm, bool reverse, const common_config_t &common,
                          const spindle_in_config_t &rpmIn)
{
    const double v = commanded_rpm(rpm, common) * rpmIn.multiplier / rpmIn.divider;
    if (!(v > 0.0))
        return 0;
    // Past 16 bits the low ones would command some arbitrary speed, or the other way.
    if (reverse)
        return v >= 32768.0 ? -32768 : -static_cast<int32_t>(v);
    return v >= 32767.0 ? 32767 : static_cast<int32_t>(v);
}

int32_t command_speed_value(const command_t &command, const main_config_t &config)
{
    if (config.rpmIn.isSigned)
        return signed_speed_word(command.rpm, command.runReverse && !command.runForward,
                                 config.common, config.rpmIn);
    return speed_word(command.rpm, config.common, config.rpmIn);
}

int32_t register_value(uint16_t word, bool isSigned)
{
    return isSigned ? static_cast<int16_t>(word) : static_cast<int32_t>(word);
}

uint32_t register_pair(const uint16_t words[2], word_order_t order)
{
    const uint32_t first = words[0], second = words[1];
    return order == wordOrderLowFirst ? second << 16 | first : first << 16 | second;
}

int64_t raw_value(uint32_t raw, int words, bool isSigned)
{
    if (words != 2)
        return register_value(static_cast<uint16_t>(raw), isSigned);
    return isSigned ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
}

double scaled_float(int64_t value, int multiplier, int divider)
{
    return static_cast<double>(value) * multiplier / divider;
}

// 64 bits hold any 32-bit value times any int multiplier; the quotient truncates toward zero
// for a negative value too.
static int64_t scaled_int(int64_t value, int multiplier, int divider)
{
    return value * multiplier / divider;
}

int32_t scaled_s32(int64_t value, int multiplier, int divider)
{
    const int64_t v = scaled_int(value, multiplier, divider);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t scaled_u32(int64_t value, int multiplier, int divider)
{
    const int64_t v = scaled_int(value, multiplier, divider);
    if (v > UINT32_MAX)
        return UINT32_MAX;
    if (v < 0)
        return 0;
    return static_cast<uint32_t>(v);
}

bool masked_bit(uint16_t value, int bitMask)
{
    return (value & bitMask) != 0;
}

// The one test of whether the passes trace.
static bool tracing()
{
    return debugFlag == 1;
}

static void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void trace(const char *format, ...)
{
    if (!tracing())
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// The name in the traces, converted once per pass and only when they are printed.
static QByteArray trace_name(const drive_t &d)
{
    if (!tracing())
        return QByteArray();
    return d.traceName.isEmpty() ? exeName.toLocal8Bit() : d.traceName;
}

static void before_request(modbus_t *, const rs485_config_t &rs485)
{
    protocol_delay(rs485);
}

int32_t error_count_up(int32_t count)
{
    return count < INT32_MAX ? count + 1 : INT32_MAX;
}

// Books the outcome of the request that returned RC; 0 when it succeeded.
static int book(drive_t &d, int rc)
{
    if (rc == 1) {
        // The loop clamps the count after every pass; a pass of more requests than an int
        // counts must still not wrap it to a failure count.
        if (d.okCounter < INT_MAX)
            d.okCounter++;
        return 0;
    }
    const int error = errno;
    *d.mdata->lastError = error;
    *d.mdata->errorCount = error_count_up(*d.mdata->errorCount);
    d.okCounter = 0;
    return -1;
}

static const char *bool_text(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// The drive of the single-drive entry points: the process-wide pins and okCounter.
static drive_t alone;

// Before a pass of the single-drive entry points: the drive alone is the globals' one.
static drive_t &drive_alone(const main_config_t &config, const QVector<user_config_t> *users)
{
    alone.config = &config;
    alone.users = users;
    alone.mdata = hal_mdata;
    alone.udata = hal_udata;
    alone.okCounter = okCounter;
    return alone;
}

// After it: the count goes back where the loop and the callers read it.
static int drive_alone_done(int result)
{
    okCounter = alone.okCounter;
    return result;
}

void forget_written_coils()
{
    alone.took = drive_took_t();
    alone.stateRead = false;
    alone.stateMatches = false;
}

void restart_sequence(drive_t &d)
{
    d.took.sequenceStep = 0;
    d.took.runDelivered = false;
}

bool run_coil_first(bool runMayBeOn, bool run)
{
    // Direction first would command the other way for one request while the spindle runs.
    return runMayBeOn && !run;
}

command_t drive_command(const hal_main_data_t *mdata)
{
    command_t command;
    command.rpm = *mdata->rpmInPin;
    command.runForward = *mdata->runForward;
    command.runReverse = *mdata->runReverse;
    command.faultReset = *mdata->faultReset;
    return command;
}

command_t read_command()
{
    return drive_command(hal_mdata);
}

bool state_matches(uint16_t state, const control_config_t &control)
{
    // A bit of the value outside the mask counts for nothing, as in the state: ATV's running
    // state 0x0037 under the mask 0x006F is 0x0027, and a value compared whole would never
    // match, restarting the sequence at every pass.
    return (state & control.stateMask) == (control.stateValue & control.stateMask);
}

bool sequence_restarts(const drive_took_t &took, const command_t &command,
                       const control_config_t &control, bool stateRead, bool stateMatches)
{
    const bool run = command.runForward || command.runReverse;
    return !control.startSequence.isEmpty() && run && took.runDelivered && stateRead &&
           !stateMatches;
}

// ---- The control models. Each encoder adds the requests of one command, in any order, to a
// plan; plan_write puts them in the order every model keeps.

static void add_request(write_plan_t &plan, const write_request_t &request)
{
    if (plan.count < maxWriteRequests)
        plan.requests[plan.count++] = request;
}

static write_request_t register_request(write_role_t role, int function, int address, int value,
                                        const char *what)
{
    return {role, kindRegister, function, address, value, false, false, -1, what};
}

static write_request_t coil_request(write_role_t role, int function, int address, bool on,
                                    const char *what)
{
    return {role, kindCoil, function, address, on ? 1 : 0, false, false, -1, what};
}

static bool reset_register_configured(const control_config_t &control)
{
    return control.faultResetAddress != faultResetNotSet &&
           control.faultResetValue != faultResetNotSet;
}

// The fault reset takes the control register's word in place of the run or stop word.
static bool reset_in_control_word(const command_t &command, const control_config_t &control)
{
    return command.faultReset && control.faultResetValue != faultResetNotSet &&
           !reset_register_configured(control);
}

static const char controlWordText[] = "control word value";

// With a register of its own the reset follows the run or stop word.
static void add_reset_register(const command_t &command, const control_config_t &control,
                               write_plan_t &plan)
{
    if (!command.faultReset || !reset_register_configured(control))
        return;
    write_request_t reset =
        register_request(roleReset, control.functionCode, control.faultResetAddress,
                         control.faultResetValue, "fault reset register");
    reset.reset = true;
    add_request(plan, reset);
}

// The control register's word (forward over reverse over stop, or the reset word), and the
// reset register after it when the reset has one of its own.
static void encode_word(const command_t &command, const drive_took_t &, const main_config_t &config,
                        write_plan_t &plan)
{
    const control_config_t &control = config.control;
    const bool resetWord = reset_in_control_word(command, control);
    write_request_t word = register_request(
        roleControl, control.functionCode, control.address,
        control_word(command.runForward, command.runReverse, resetWord, control), controlWordText);
    word.run = !resetWord && (command.runForward || command.runReverse);
    word.reset = resetWord;
    add_request(plan, word);
    add_reset_register(command, control, plan);
}

// The direction in a register of its own: reverse for runReverse without runForward, forward
// otherwise, at a stop too.
static void add_direction_word(const command_t &command, const control_config_t &control,
                               write_plan_t &plan)
{
    const bool reverse = command.runReverse && !command.runForward;
    add_request(plan,
                register_request(roleDirection, control.functionCode, control.directionAddress,
                                 reverse ? control.reverseValue : control.forwardValue,
                                 "direction word value"));
}

static void encode_word_direction(const command_t &command, const drive_took_t &took,
                                  const main_config_t &config, write_plan_t &plan)
{
    add_direction_word(command, config.control, plan);
    encode_word(command, took, config, plan);
}

// A drive with a state machine: to run, the words of the start sequence one per pass, then the
// run word. A stop or a reset word takes the register as it comes. A direction register of its
// own takes the direction in every pass.
static void encode_sequence(const command_t &command, const drive_took_t &took,
                            const main_config_t &config, write_plan_t &plan)
{
    const control_config_t &control = config.control;
    if (control.directionAddress != valueNotSet)
        add_direction_word(command, control, plan);
    const bool run = command.runForward || command.runReverse;
    if (!run || took.sequenceStep >= control.startSequence.size() ||
        reset_in_control_word(command, control)) {
        encode_word(command, took, config, plan);
        return;
    }
    write_request_t word =
        register_request(roleControl, control.functionCode, control.address,
                         control.startSequence[took.sequenceStep], controlWordText);
    word.sequenceIndex = took.sequenceStep;
    add_request(plan, word);
    add_reset_register(command, control, plan);
}

// A drive that resets on a rising edge needs the coil back to FALSE before the next reset.
static void add_reset_coils(const command_t &command, const drive_took_t &took,
                            const control_config_t &control, write_plan_t &plan)
{
    if (control.faultResetCoil == faultResetNotSet)
        return;
    if (took.resetOn)
        add_request(plan, coil_request(roleResetOff, control.functionCode, control.faultResetCoil,
                                       false, "fault reset"));
    if (command.faultReset) {
        write_request_t reset = coil_request(roleReset, control.functionCode,
                                             control.faultResetCoil, true, "fault reset");
        reset.reset = true;
        add_request(plan, reset);
    }
}

static void encode_coils(const command_t &command, const drive_took_t &took,
                         const main_config_t &config, write_plan_t &plan)
{
    const control_config_t &control = config.control;
    const bool run = command.runForward || command.runReverse;
    write_request_t runCoil =
        coil_request(roleControl, control.functionCode, control.runCoil, run, "run");
    runCoil.run = run;
    add_request(plan, runCoil);
    add_request(plan, coil_request(roleDirection, control.functionCode, control.directionCoil,
                                   command.runReverse, "direction"));
    add_reset_coils(command, took, control, plan);
}

// One coil per action, the current command's written ON and the others not at all.
static void encode_action_coils(const command_t &command, const drive_took_t &took,
                                const main_config_t &config, write_plan_t &plan)
{
    const control_config_t &control = config.control;
    write_request_t action =
        coil_request(roleControl, control.functionCode, control.stopCoil, true, "stop");
    if (command.runForward) {
        action.address = control.runForwardCoil;
        action.what = "run forward";
    } else if (command.runReverse) {
        action.address = control.runReverseCoil;
        action.what = "run reverse";
    }
    action.run = command.runForward || command.runReverse;
    add_request(plan, action);
    add_reset_coils(command, took, control, plan);
}

// The HY drive's run or stop byte, by its own function.
static void encode_hy(const command_t &command, const drive_took_t &, const main_config_t &config,
                      write_plan_t &plan)
{
    write_request_t byte = {
        roleControl,
        kindHyControl,
        0,
        0,
        control_word(command.runForward, command.runReverse, false, config.control),
        command.runForward || command.runReverse,
        false,
        -1,
        "control byte"};
    add_request(plan, byte);
}

typedef void (*encoder_fn)(const command_t &, const drive_took_t &, const main_config_t &,
                           write_plan_t &);

// The control models, one row each; control_model chooses the row from the [Control] keys. A
// new model is a row and its encoder: the order and the stop on exit are plan_write's and
// plan_stop's.
enum { modelWord, modelWordDirection, modelSequence, modelCoils, modelActionCoils, modelHy };
struct encoder_t {
    const char *name;
    encoder_fn encode;
};
static const encoder_t encoders[] = {
    {"control word", encode_word},
    {"control word and direction register", encode_word_direction},
    {"start sequence", encode_sequence},
    {"run and direction coils", encode_coils},
    {"one coil per action", encode_action_coils},
    {"HY control byte", encode_hy},
};

static const encoder_t &control_model(const main_config_t &config)
{
    const control_config_t &control = config.control;
    if (config.rs485.protocol == protocolHy)
        return encoders[modelHy];
    if (has_action_coils(control))
        return encoders[modelActionCoils];
    if (is_coil_control(control))
        return encoders[modelCoils];
    if (!control.startSequence.isEmpty())
        return encoders[modelSequence];
    if (control.directionAddress != valueNotSet)
        return encoders[modelWordDirection];
    return encoders[modelWord];
}

// A control function code of no family sends the speed word alone, as it always did.
static bool control_written(const main_config_t &config)
{
    if (config.rs485.protocol == protocolHy || is_coil_control(config.control))
        return true;
    return config.control.functionCode == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           config.control.functionCode == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// The requests of ROLE, in the order the encoder gave them.
static void take_role(write_plan_t &plan, const write_plan_t &parts, write_role_t role)
{
    for (int i = 0; i < parts.count; i++) {
        if (parts.requests[i].role == role)
            add_request(plan, parts.requests[i]);
    }
}

write_plan_t plan_write(const command_t &command, const drive_took_t &took,
                        const main_config_t &config)
{
    write_plan_t plan = {};
    write_request_t speed;
    if (config.rs485.protocol == protocolHy)
        speed = {roleSpeed,
                 kindHyFrequency,
                 0,
                 0,
                 speed_word(command.rpm, config.common, config.rpmIn),
                 false,
                 false,
                 -1,
                 "command frequency"};
    else
        speed = register_request(roleSpeed, config.rpmIn.functionCode, config.rpmIn.address,
                                 command_speed_value(command, config), "command speed value");
    const bool run = command.runForward || command.runReverse;
    const bool stopFirst = run_coil_first(took.runMayBeOn, run);
    // A signed speed word is the direction too: a stop from reverse writes it positive, which
    // would command forward for one request while the spindle runs.
    const bool speedIsDirection =
        config.rs485.protocol == protocolModbus && config.rpmIn.isSigned != 0;
    if (!(stopFirst && speedIsDirection && control_written(config)))
        add_request(plan, speed);
    if (!control_written(config))
        return plan;

    write_plan_t parts = {};
    control_model(config).encode(command, took, config, parts);
    if (stopFirst) {
        take_role(plan, parts, roleControl);
        if (speedIsDirection)
            add_request(plan, speed);
        take_role(plan, parts, roleDirection);
    } else {
        take_role(plan, parts, roleDirection);
        take_role(plan, parts, roleControl);
    }
    take_role(plan, parts, roleResetOff);
    take_role(plan, parts, roleReset);
    return plan;
}

write_request_t plan_stop(const main_config_t &config)
{
    const command_t stop = {0.0, false, false, false};
    write_plan_t parts = {};
    control_model(config).encode(stop, drive_took_t(), config, parts);
    for (int i = 0; i < parts.count; i++) {
        if (parts.requests[i].role == roleControl)
            return parts.requests[i];
    }
    return parts.requests[0];
}

void took_after(drive_took_t &took, const write_request_t &request, bool delivered)
{
    // A reset coil write that failed may still have reached the drive.
    if (request.role == roleReset && request.kind == kindCoil)
        took.resetOn = true;
    if (!delivered) {
        if (request.role == roleControl)
            took.runMayBeOn = true;
        return;
    }
    if (request.role == roleResetOff) {
        took.resetOn = false;
        return;
    }
    if (request.reset) {
        // After a reset the drive's state machine starts from the beginning, and what the
        // control register holds is the reset word.
        took.sequenceStep = 0;
        took.runDelivered = false;
        if (request.role == roleControl)
            took.runMayBeOn = true;
        return;
    }
    if (request.role != roleControl)
        return;
    if (request.sequenceIndex >= 0) {
        took.sequenceStep = request.sequenceIndex + 1;
        took.runMayBeOn = false;
        return;
    }
    took.runMayBeOn = request.run;
    took.runDelivered = request.run;
    if (!request.run)
        took.sequenceStep = 0;
}

// ---- The write pass: the plan's requests in order, each booked; the first that fails ends it.

static int send_request(modbus_t *ctx, drive_t &d, const write_request_t &r, const char *name)
{
    const rs485_config_t &rs485 = d.config->rs485;
    const uint16_t word = static_cast<uint16_t>(r.value);
    switch (r.kind) {
    case kindRegister:
        if (r.sequenceIndex >= 0)
            trace("\n%s: setting %s to %d (0x%04X), start sequence word %d of %d...\n", name,
                  r.what, r.value, word, r.sequenceIndex + 1,
                  d.config->control.startSequence.size());
        else
            trace("\n%s: setting %s to %d (0x%04X)...\n", name, r.what, r.value, word);
        before_request(ctx, rs485);
        return book(d, request_write_register(ctx, rs485, r.function, r.address, word));
    case kindCoil:
        trace("\n%s: setting %s coil to %s...\n", name, r.what, bool_text(r.value != 0));
        before_request(ctx, rs485);
        return book(d, request_write_coil(ctx, rs485, r.function, r.address, r.value != 0));
    case kindHyFrequency:
        trace("\n%s: setting %s to %d (0x%04X)...\n", name, r.what, r.value, word);
        before_request(ctx, rs485);
        return book(d, hy_write_frequency(ctx, rs485, word));
    case kindHyControl: {
        // The HY drive answers with its control status, which the read pass gives to the pins
        // that ask for it.
        trace("\n%s: setting control byte to 0x%02X...\n", name, r.value);
        before_request(ctx, rs485);
        uint8_t status = 0;
        if (book(d, hy_write_control(ctx, rs485, r.value, &status)) < 0)
            return -1;
        d.controlStatus = status;
        trace("%s: control status is 0x%02X\n", name, status);
        return 0;
    }
    }
    return 0;
}

static int send_plan(modbus_t *ctx, drive_t &d, const write_plan_t &plan, const char *name)
{
    for (int i = 0; i < plan.count; i++) {
        const write_request_t &r = plan.requests[i];
        const bool delivered = send_request(ctx, d, r, name) == 0;
        took_after(d.took, r, delivered);
        if (!delivered)
            return -1;
        if (r.reset)
            *d.mdata->faultReset = false;
    }
    return 0;
}

int write_drive(modbus_t *ctx, drive_t &d, const command_t &command)
{
    const main_config_t &config = *d.config;
    const QByteArray name = trace_name(d);
    if (sequence_restarts(d.took, command, config.control, d.stateRead, d.stateMatches))
        restart_sequence(d);
    return send_plan(ctx, d, plan_write(command, d.took, config), name.constData());
}

int write_command(modbus_t *ctx, const main_config_t &config, const command_t &command)
{
    return drive_alone_done(write_drive(ctx, drive_alone(config, nullptr), command));
}

int write_modbus_data(modbus_t *ctx, const main_config_t &config)
{
    return write_command(ctx, config, read_command());
}

int stop_drive(modbus_t *ctx, drive_t &d)
{
    const main_config_t &config = *d.config;
    if (!control_written(config))
        return 0;
    const QByteArray name = trace_name(d);
    write_plan_t plan = {};
    add_request(plan, plan_stop(config));
    return send_plan(ctx, d, plan, name.constData());
}

int write_stop(modbus_t *ctx, const main_config_t &config)
{
    return drive_alone_done(stop_drive(ctx, drive_alone(config, nullptr)));
}

// An HY drive's values by its own functions: a PD parameter or a status index. The control
// status comes only with the reply to a control byte, which a read does not send.
static int read_hy_value(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
                         uint16_t *word)
{
    switch (functionCode) {
    case hyReadParameter:
        return hy_read_parameter(ctx, rs485, address, word);
    case hyReadStatus:
        return hy_read_status(ctx, rs485, address, word);
    }
    errno = EINVAL;
    return -1;
}

int read_value(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
               uint16_t *word)
{
    before_request(ctx, rs485);
    if (rs485.protocol == protocolHy)
        return read_hy_value(ctx, rs485, functionCode, address, word);
    switch (functionCode) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS: {
        uint8_t bit = 0;
        const int rc = request_read_bits(ctx, rs485, functionCode, address, 1, &bit);
        *word = bit != 0 ? 1 : 0;
        return rc;
    }
    default:
        return request_read_registers(ctx, rs485, functionCode, address, 1, word);
    }
}

int read_request(modbus_t *ctx, const rs485_config_t &rs485, const read_request_t &request,
                 uint16_t *words)
{
    if (rs485.protocol == protocolHy || request.count == 1)
        return read_value(ctx, rs485, request.function, request.address, words);
    before_request(ctx, rs485);
    switch (request.function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS: {
        uint8_t bits[maxReadBits];
        const int rc =
            request_read_bits(ctx, rs485, request.function, request.address, request.count, bits);
        for (int i = 0; rc > 0 && i < request.count; i++)
            words[i] = bits[i] != 0 ? 1 : 0;
        return rc;
    }
    default:
        return request_read_registers(ctx, rs485, request.function, request.address, request.count,
                                      words);
    }
}

uint32_t value_raw(const read_request_t &request, const read_value_t &value, const uint16_t *words,
                   word_order_t order)
{
    const uint16_t *at = words + (value.address - request.address);
    return value.count == 2 ? register_pair(at, order) : at[0];
}

double rpm_out_value(uint32_t raw, const spindle_out_config_t &rpmOut)
{
    return scaled_float(raw_value(raw, rpmOut.words, rpmOut.isSigned), rpmOut.multiplier,
                        rpmOut.divider);
}

// Two words only for a register value of a Modbus drive.
static int user_words(const user_config_t &user)
{
    return is_coil_parameter(user) || user.protocol != protocolModbus ? 1 : user.words;
}

user_value_t user_value(uint32_t raw, const user_config_t &user)
{
    user_value_t v = {};
    const int words = user_words(user);
    const int64_t value = raw_value(raw, words, user.isSigned);
    if (is_coil_parameter(user)) {
        v.bit = raw != 0;
        return v;
    }
    switch (user.pinType) {
    case pinTypeBit:
        v.bit = masked_bit(static_cast<uint16_t>(raw), user.bitMask);
        break;
    case pinTypeFloat:
        v.f = scaled_float(value, user.multiplier, user.divider);
        break;
    case pinTypeS32:
        v.s = scaled_s32(value, user.multiplier, user.divider);
        break;
    case pinTypeU32:
        // Never sign-extended: the register's bits as they came.
        v.u = scaled_u32(words == 2 ? raw : raw & 0xFFFF, user.multiplier, user.divider);
        break;
    }
    return v;
}

// ---- The read pass: the plan's requests in order, each booked; the first that fails ends it,
// and each that succeeds fills the pins of every value it covers.

void plan_drive_reads(drive_t &d)
{
    const rs485_config_t &rs485 = d.config->rs485;
    const int blocks = rs485.protocol == protocolModbus ? rs485.readBlocks : 0;
    d.plan = plan_reads(read_values(*d.config, *d.users, true), blocks);
    d.valueRead = QVector<bool>(1 + d.users->size(), false);
    d.planned = true;
}

bool value_read(const drive_t &d, int value)
{
    return d.valuesRead > 0 && value < d.valueRead.size() && d.valueRead[value];
}

// What the traces call a value: its pin, or the state word.
static QByteArray value_name(const drive_t &d, const read_value_t &v)
{
    if (v.who == readState)
        return "the state word";
    if (v.who == readRpmOut)
        return QByteArray("'") + fixedPins[PIN_RPM_OUT].group + "." + fixedPins[PIN_RPM_OUT].word +
               "'";
    return QByteArray("'") + userPinGroup + "." + (*d.users)[v.who].pinName.toLocal8Bit() + "'";
}

// The value as the traces show it: a bit, or the number the pins take beside the word that came.
static QByteArray value_text(const drive_t &d, const read_value_t &v, uint32_t raw)
{
    bool isSigned = false;
    if (v.who == readRpmOut) {
        isSigned = d.config->rpmOut.isSigned;
    } else if (v.who >= 0) {
        const user_config_t &user = (*d.users)[v.who];
        if (is_coil_parameter(user))
            return bool_text(raw != 0);
        isSigned = user.isSigned;
    }
    char text[48];
    if (v.count == 2)
        snprintf(text, sizeof text, "%lld (0x%08X)",
                 static_cast<long long>(raw_value(raw, 2, isSigned)), raw);
    else
        snprintf(text, sizeof text, "%d (0x%04X)",
                 register_value(static_cast<uint16_t>(raw), isSigned), raw);
    return text;
}

// The pins of VALUE from RAW.
static void fill_value(drive_t &d, const read_value_t &v, uint32_t raw)
{
    if (v.who == readState) {
        d.stateRead = true;
        d.stateMatches = state_matches(static_cast<uint16_t>(raw), d.config->control);
        return;
    }
    d.valuesRead++;
    if (v.who == readRpmOut) {
        *d.mdata->rpmOutPin = rpm_out_value(raw, d.config->rpmOut);
        d.valueRead[0] = true;
        return;
    }
    const user_config_t &user = (*d.users)[v.who];
    hal_user_data_t *pins = d.udata[v.who];
    d.valueRead[v.who + 1] = true;
    const user_value_t value = user_value(raw, user);
    if (is_bit_parameter(user)) {
        *pins->pinBit = value.bit;
        *pins->pinBitNot = !value.bit;
        return;
    }
    switch (user.pinType) {
    case pinTypeFloat:
        *pins->pinFloat = value.f;
        break;
    case pinTypeS32:
        *pins->pinS32 = value.s;
        break;
    case pinTypeU32:
        *pins->pinU32 = value.u;
        break;
    }
}

// A request of one value is traced as the value's read; one of several as the request, then
// each value it fills.
static void announce_request(const drive_t &d, const read_request_t &r, const char *name)
{
    // The names' conversions would cost allocations at every request.
    if (!tracing())
        return;
    if (merged_request(r, d.plan.values)) {
        trace("\n%s: reading %d %s by function %d from address %d (0x%04X)...\n", name, r.count,
              read_unit_text(r.function, r.count), r.function, r.address, r.address);
        return;
    }
    const read_value_t &v = d.plan.values[r.firstValue];
    trace("\n%s: reading %s from address %d (0x%04X)...\n", name, value_name(d, v).constData(),
          v.address, v.address);
}

static void trace_value(const drive_t &d, const read_request_t &r, const read_value_t &v,
                        uint32_t raw, const char *name)
{
    if (!tracing())
        return;
    if (merged_request(r, d.plan.values))
        trace("%s: %s at address %d (0x%04X) is %s\n", name, value_name(d, v).constData(),
              v.address, v.address, value_text(d, v, raw).constData());
    else
        trace("%s: returned value is %s\n", name, value_text(d, v, raw).constData());
}

void tell_refused_block(const main_config_t &config, const read_request_t &r, int error)
{
    const QByteArray program = exeName.toLocal8Bit();
    const QByteArray drive = config.common.componentName.isEmpty()
                                 ? QByteArray("the drive")
                                 : config.common.componentName.toLocal8Bit();
    fprintf(stderr,
            "%s: %s refuses function %d for %d %s from address %d (0x%04X) in one request (%s): "
            "its values are now read one by one\n",
            program.constData(), drive.constData(), r.function, r.count,
            read_unit_text(r.function, r.count), r.address, r.address, modbus_strerror(error));
}

// The drive refused request K as a block: its values are read one by one from the next pass on,
// said once.
static void split_refused(drive_t &d, int k, int error)
{
    const read_request_t r = d.plan.requests[k];
    if (!merged_request(r, d.plan.values) || !refuses_block(error) || !split_request(d.plan, k))
        return;
    tell_refused_block(*d.config, r, error);
}

int read_drive(modbus_t *ctx, drive_t &d)
{
    if (!d.planned)
        plan_drive_reads(d);
    const QByteArray name = trace_name(d);
    d.valuesRead = 0;
    d.valueRead.fill(false);
    d.stateRead = false;
    uint16_t words[maxReadWords];
    for (int k = 0; k < d.plan.requests.size(); k++) {
        const read_request_t &r = d.plan.requests[k];
        if (r.noRequest) {
            // From the last reply to a control byte: no request of its own.
            const read_value_t &v = d.plan.values[r.firstValue];
            announce_request(d, r, name.constData());
            trace("%s: control status is 0x%02X\n", name.constData(), d.controlStatus);
            fill_value(d, v, d.controlStatus);
            continue;
        }
        announce_request(d, r, name.constData());
        if (book(d, read_request(ctx, d.config->rs485, r, words) > 0 ? 1 : -1) < 0) {
            split_refused(d, k, *d.mdata->lastError);
            return -1;
        }
        for (int i = r.firstValue; i < r.firstValue + r.valueCount; i++) {
            const read_value_t &v = d.plan.values[i];
            const word_order_t order = v.who == readRpmOut ? d.config->rpmOut.wordOrder
                                       : v.who >= 0        ? (*d.users)[v.who].wordOrder
                                                           : wordOrderHighFirst;
            const uint32_t raw = value_raw(r, v, words, order);
            trace_value(d, r, v, raw, name.constData());
            fill_value(d, v, raw);
        }
    }
    return 0;
}

int read_modbus_data(modbus_t *ctx, const main_config_t &config,
                     const QVector<user_config_t> &userConfig)
{
    drive_t &d = drive_alone(config, &userConfig);
    // The single-drive entry point may be called with another file each time.
    d.planned = false;
    return drive_alone_done(read_drive(ctx, d));
}
