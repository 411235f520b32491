#include "drive.h"
#include "globals.h"
#include "hy-frame.h"
#include "line-rate.h"
#include "pins.h"
#include "request.h"
#include "serial-device.h"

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

int32_t register_value(uint16_t word, bool isSigned)
{
    return isSigned ? static_cast<int16_t>(word) : static_cast<int32_t>(word);
}

double scaled_float(int32_t value, int multiplier, int divider)
{
    return static_cast<double>(value) * multiplier / divider;
}

// 64 bits hold any register value times any int multiplier; the quotient truncates toward
// zero for a negative value too.
static int64_t scaled_int(int32_t value, int multiplier, int divider)
{
    return static_cast<int64_t>(value) * multiplier / divider;
}

int32_t scaled_s32(int32_t value, int multiplier, int divider)
{
    const int64_t v = scaled_int(value, multiplier, divider);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t scaled_u32(uint16_t value, int multiplier, int divider)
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
    alone.runMayBeOn = true;
    alone.resetOn = false;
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

static bool reset_register_configured(const control_config_t &control)
{
    return control.faultResetAddress != faultResetNotSet &&
           control.faultResetValue != faultResetNotSet;
}

static int send_control_word(modbus_t *ctx, drive_t &d, uint16_t word, const char *name)
{
    const control_config_t &control = d.config->control;
    trace("\n%s: setting control word value to %d (0x%04X)...\n", name, word, word);
    before_request(ctx, d.config->rs485);
    return book(d, request_write_register(ctx, d.config->rs485, control.functionCode,
                                          control.address, word));
}

static int write_control_word(modbus_t *ctx, drive_t &d, const command_t &command, const char *name)
{
    const control_config_t &control = d.config->control;
    // With a register of its own the reset follows the run or stop word.
    const bool ownRegister = reset_register_configured(control);
    const uint16_t word = control_word(command.runForward, command.runReverse,
                                       command.faultReset && !ownRegister, control);
    if (send_control_word(ctx, d, word, name) < 0)
        return -1;
    if (!ownRegister) {
        if (word == control.faultResetValue)
            *d.mdata->faultReset = false;
        return 0;
    }
    if (!command.faultReset)
        return 0;
    const uint16_t reset = static_cast<uint16_t>(control.faultResetValue);
    trace("\n%s: setting fault reset register to %d (0x%04X)...\n", name, reset, reset);
    before_request(ctx, d.config->rs485);
    if (book(d, request_write_register(ctx, d.config->rs485, control.functionCode,
                                       control.faultResetAddress, reset)) < 0)
        return -1;
    *d.mdata->faultReset = false;
    return 0;
}

static int send_coil(modbus_t *ctx, drive_t &d, const char *what, int address, bool value,
                     const char *name)
{
    trace("\n%s: setting %s coil to %s...\n", name, what, bool_text(value));
    before_request(ctx, d.config->rs485);
    return book(d, request_write_coil(ctx, d.config->rs485, d.config->control.functionCode, address,
                                      value));
}

static int send_run_coil(modbus_t *ctx, drive_t &d, bool run, const char *name)
{
    if (send_coil(ctx, d, "run", d.config->control.runCoil, run, name) < 0) {
        d.runMayBeOn = true;
        return -1;
    }
    d.runMayBeOn = run;
    return 0;
}

static int write_control_coils(modbus_t *ctx, drive_t &d, const command_t &command,
                               const char *name)
{
    const control_config_t &control = d.config->control;
    const bool reverse = command.runReverse;
    const bool run = command.runForward || command.runReverse;

    if (run_coil_first(d.runMayBeOn, run)) {
        if (send_run_coil(ctx, d, run, name) < 0)
            return -1;
        if (send_coil(ctx, d, "direction", control.directionCoil, reverse, name) < 0)
            return -1;
    } else {
        if (send_coil(ctx, d, "direction", control.directionCoil, reverse, name) < 0)
            return -1;
        if (send_run_coil(ctx, d, run, name) < 0)
            return -1;
    }

    if (control.faultResetCoil == faultResetNotSet)
        return 0;
    // A drive that resets on a rising edge needs the coil back to FALSE before the next reset.
    if (d.resetOn) {
        if (send_coil(ctx, d, "fault reset", control.faultResetCoil, false, name) < 0)
            return -1;
        d.resetOn = false;
    }
    if (!command.faultReset)
        return 0;
    // A write that failed may still have reached the drive.
    d.resetOn = true;
    if (send_coil(ctx, d, "fault reset", control.faultResetCoil, true, name) < 0)
        return -1;
    *d.mdata->faultReset = false;
    return 0;
}

// The HY drive takes its control byte by its own function and answers with its control
// status, which the read pass gives to the pins that ask for it.
static int send_control_byte(modbus_t *ctx, drive_t &d, int control, const char *name)
{
    trace("\n%s: setting control byte to 0x%02X...\n", name, control);
    before_request(ctx, d.config->rs485);
    uint8_t status = 0;
    if (book(d, hy_write_control(ctx, d.config->rs485, control, &status)) < 0)
        return -1;
    d.controlStatus = status;
    trace("%s: control status is 0x%02X\n", name, status);
    return 0;
}

// The frequency, then the run or stop byte of this same command.
static int write_hy(modbus_t *ctx, drive_t &d, const command_t &command, const char *name)
{
    const main_config_t &config = *d.config;
    const uint16_t frequency = speed_word(command.rpm, config.common, config.rpmIn);
    trace("\n%s: setting command frequency to %d (0x%04X)...\n", name, frequency, frequency);
    before_request(ctx, config.rs485);
    if (book(d, hy_write_frequency(ctx, config.rs485, frequency)) < 0)
        return -1;
    return send_control_byte(
        ctx, d, control_word(command.runForward, command.runReverse, false, config.control), name);
}

int write_drive(modbus_t *ctx, drive_t &d, const command_t &command)
{
    const main_config_t &config = *d.config;
    const QByteArray name = trace_name(d);
    if (config.rs485.protocol == protocolHy)
        return write_hy(ctx, d, command, name.constData());

    const uint16_t speed = speed_word(command.rpm, config.common, config.rpmIn);
    trace("\n%s: setting command speed value to %d (0x%04X)...\n", name.constData(), speed, speed);
    before_request(ctx, config.rs485);
    if (book(d, request_write_register(ctx, config.rs485, config.rpmIn.functionCode,
                                       config.rpmIn.address, speed)) < 0)
        return -1;

    if (is_coil_control(config.control))
        return write_control_coils(ctx, d, command, name.constData());
    switch (config.control.functionCode) {
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return write_control_word(ctx, d, command, name.constData());
    }
    return 0;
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
    const QByteArray name = trace_name(d);
    if (config.rs485.protocol == protocolHy)
        return send_control_byte(ctx, d, config.control.stopValue, name.constData());
    if (is_coil_control(config.control))
        return send_run_coil(ctx, d, false, name.constData());
    switch (config.control.functionCode) {
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return send_control_word(ctx, d, static_cast<uint16_t>(config.control.stopValue),
                                 name.constData());
    }
    return 0;
}

int write_stop(modbus_t *ctx, const main_config_t &config)
{
    return drive_alone_done(stop_drive(ctx, drive_alone(config, nullptr)));
}

static void announce_read(const char *name, const char *group, const QString &pin, int address)
{
    // The pin name's conversion would cost an allocation at every request.
    if (!tracing())
        return;
    trace("\n%s: reading '%s.%s' from address %d (0x%04X)...\n", name, group, qPrintable(pin),
          address, address);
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

double rpm_out_value(uint16_t word, const spindle_out_config_t &rpmOut)
{
    return scaled_float(register_value(word, rpmOut.isSigned), rpmOut.multiplier, rpmOut.divider);
}

user_value_t user_value(uint16_t word, const user_config_t &user)
{
    user_value_t v = {};
    const int32_t value = register_value(word, user.isSigned);
    if (is_coil_parameter(user)) {
        v.bit = word != 0;
        return v;
    }
    switch (user.pinType) {
    case pinTypeBit:
        v.bit = masked_bit(word, user.bitMask);
        break;
    case pinTypeFloat:
        v.f = scaled_float(value, user.multiplier, user.divider);
        break;
    case pinTypeS32:
        v.s = scaled_s32(value, user.multiplier, user.divider);
        break;
    case pinTypeU32:
        v.u = scaled_u32(word, user.multiplier, user.divider);
        break;
    }
    return v;
}

// One register by FUNCTIONCODE: an input register for 4, a holding register otherwise. The
// trace shows the value as the pins take it, signed when the register is.
static int read_register(modbus_t *ctx, drive_t &d, int functionCode, int address, bool isSigned,
                         uint16_t *word, const char *name)
{
    if (d.config->rs485.protocol == protocolModbus &&
        functionCode != MODBUS_FC_READ_INPUT_REGISTERS)
        functionCode = MODBUS_FC_READ_HOLDING_REGISTERS;
    if (book(d, read_value(ctx, d.config->rs485, functionCode, address, word)) < 0)
        return -1;
    trace("%s: returned value is %d (0x%04X)\n", name, register_value(*word, isSigned), *word);
    return 0;
}

static int read_user_parameter(modbus_t *ctx, drive_t &d, const user_config_t &user,
                               hal_user_data_t *pins, const char *name)
{
    announce_read(name, userPinGroup, user.pinName, user.address);

    uint16_t word = 0;
    if (user.protocol == protocolHy && user.functionCode == hyWriteControl) {
        // From the last reply to a control byte: no request of its own.
        word = d.controlStatus;
        trace("%s: control status is 0x%02X\n", name, word);
    } else if (is_coil_parameter(user)) {
        if (book(d, read_value(ctx, d.config->rs485, user.functionCode, user.address, &word)) < 0)
            return -1;
        trace("%s: returned value is %s\n", name, bool_text(word != 0));
    } else if (read_register(ctx, d, user.functionCode, user.address, user.isSigned, &word, name) <
               0) {
        return -1;
    }
    const user_value_t value = user_value(word, user);
    if (is_bit_parameter(user)) {
        *pins->pinBit = value.bit;
        *pins->pinBitNot = !value.bit;
        return 0;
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
    return 0;
}

int read_drive(modbus_t *ctx, drive_t &d)
{
    const QByteArray name = trace_name(d);
    const spindle_out_config_t &rpmOut = d.config->rpmOut;
    d.valuesRead = 0;

    // Made once: a QString made at every pass would cost an allocation at every pass.
    static const QString rpmOutWord = QLatin1String(fixedPins[PIN_RPM_OUT].word);
    announce_read(name.constData(), fixedPins[PIN_RPM_OUT].group, rpmOutWord, rpmOut.address);
    uint16_t word = 0;
    if (read_register(ctx, d, rpmOut.functionCode, rpmOut.address, rpmOut.isSigned, &word,
                      name.constData()) < 0)
        return -1;
    *d.mdata->rpmOutPin = rpm_out_value(word, rpmOut);
    d.valuesRead = 1;

    const QVector<user_config_t> &users = *d.users;
    for (int i = 0; i < users.size(); i++) {
        if (read_user_parameter(ctx, d, users[i], d.udata[i], name.constData()) < 0)
            return -1;
        d.valuesRead++;
    }
    return 0;
}

int read_modbus_data(modbus_t *ctx, const main_config_t &config,
                     const QVector<user_config_t> &userConfig)
{
    return drive_alone_done(read_drive(ctx, drive_alone(config, &userConfig)));
}
