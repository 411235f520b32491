#include "component.h"
#include "drive.h"
#include "globals.h"
#include "line-rate.h"

#include <QByteArray>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <modbus.h>
#include <sys/prctl.h>
#include <unistd.h>

// The closing line, formatted before the handler may run: the handler only writes it.
static QByteArray closeLine;
static const char *closeText = nullptr;
static size_t closeLength = 0;

static void closeRequest(int)
{
    // A request that just failed still has to find its own errno.
    const int savedErrno = errno;
    exitFlag = 1;
    const ssize_t written = write(STDOUT_FILENO, closeText, closeLength);
    (void)written;
    errno = savedErrno;
}

bool at_speed(bool runForward, bool runReverse, double rpmIn, double rpmOut, bool isConnected,
              double threshold)
{
    if (!(runForward || runReverse) || rpmIn == 0.0 || !isConnected)
        return false;
    const double commanded = std::fabs(rpmIn);
    // A signed drive reports a reverse speed as negative: the magnitudes are compared.
    // Written as a plain comparison so that a NaN anywhere makes it false.
    return threshold >= std::fabs(std::fabs(rpmOut) - commanded) / commanded;
}

pass_end_t pass_end(int okCounter, int isConnectedDelay, bool runForward, bool runReverse,
                    double rpmIn, double rpmOut, double threshold)
{
    pass_end_t end;
    end.resetOutputs = okCounter == 0;
    end.okCounter = okCounter;
    end.isConnected = okCounter >= isConnectedDelay;
    if (end.isConnected)
        end.okCounter = isConnectedDelay;
    // A reset output speed is what at-speed judges.
    if (end.resetOutputs)
        rpmOut = 0.0;
    end.atSpeed = at_speed(runForward, runReverse, rpmIn, rpmOut, end.isConnected, threshold);
    return end;
}

// Start-up failed after hal_init: the component goes, and so does the array of ours.
static int fatal_exit(int compId, const char *name)
{
    hal_exit(compId);
    delete[] hal_udata;
    hal_udata = nullptr;
    fprintf(stderr, "%s: fatal error.\n", name);
    return -1;
}

// A fixed pin of fixedPins, made through the typed call of its type.
static int make_fixed_pin(int compId, const char *comp, const fixed_pin_t &pin)
{
    void *field = reinterpret_cast<char *>(hal_mdata) + pin.field;
    switch (pin.type) {
    case HAL_BIT:
        return hal_pin_bit_newf(pin.direction, static_cast<hal_bit_t **>(field), compId, "%s.%s.%s",
                                comp, pin.group, pin.word);
    case HAL_S32:
        return hal_pin_s32_newf(pin.direction, static_cast<hal_s32_t **>(field), compId, "%s.%s.%s",
                                comp, pin.group, pin.word);
    case HAL_FLOAT:
        return hal_pin_float_newf(pin.direction, static_cast<hal_float_t **>(field), compId,
                                  "%s.%s.%s", comp, pin.group, pin.word);
    default:
        return -1;
    }
}

static int make_fixed_pins(int compId, const char *comp)
{
    hal_main_data_t *m = hal_mdata;
    for (const fixed_pin_t &pin : fixedPins) {
        if (make_fixed_pin(compId, comp, pin) != 0)
            return -1;
    }

    // A new fault-reset pin keeps what the HAL gives it.
    *m->isConnected = false;
    *m->errorCount = 0;
    *m->lastError = 0;
    *m->runForward = false;
    *m->runReverse = false;
    *m->atSpeed = false;
    *m->rpmInPin = 0.0;
    *m->rpmOutPin = 0.0;
    return 0;
}

static void incorrect_pin_type(const char *name)
{
    fprintf(stderr, "%s: incorrect HAL pin type!\n", name);
}

static int make_user_pins(int compId, const char *comp, const char *name,
                          const QVector<user_config_t> &userConfig)
{
    for (int i = 0; i < userConfig.size(); i++) {
        const user_config_t &user = userConfig[i];
        hal_user_data_t *pins = hal_udata[i];
        const QByteArray pinName = user.pinName.toLocal8Bit();
        const char *pin = pinName.constData();

        if (is_bit_parameter(user)) {
            if (hal_pin_bit_newf(HAL_OUT, &pins->pinBit, compId, "%s.%s.%s", comp, userPinGroup,
                                 pin) != 0)
                return -1;
            *pins->pinBit = false;
            if (hal_pin_bit_newf(HAL_OUT, &pins->pinBitNot, compId, "%s.%s.%s%s", comp,
                                 userPinGroup, pin, notPinSuffix) != 0)
                return -1;
            *pins->pinBitNot = true;
        } else if (user.pinType == pinTypeS32) {
            if (hal_pin_s32_newf(HAL_OUT, &pins->pinS32, compId, "%s.%s.%s", comp, userPinGroup,
                                 pin) != 0)
                return -1;
            *pins->pinS32 = 0;
        } else if (user.pinType == pinTypeU32) {
            if (hal_pin_u32_newf(HAL_OUT, &pins->pinU32, compId, "%s.%s.%s", comp, userPinGroup,
                                 pin) != 0)
                return -1;
            *pins->pinU32 = 0;
        } else if (user.pinType == pinTypeFloat) {
            if (hal_pin_float_newf(HAL_OUT, &pins->pinFloat, compId, "%s.%s.%s", comp, userPinGroup,
                                   pin) != 0)
                return -1;
            *pins->pinFloat = 0.0;
        } else {
            incorrect_pin_type(name);
        }
    }
    return 0;
}

// What the drive said is no longer known: every output goes to its zero state.
static void reset_outputs(const QVector<user_config_t> &userConfig, const char *name)
{
    *hal_mdata->rpmOutPin = 0.0;
    *hal_mdata->atSpeed = false;
    for (int i = 0; i < userConfig.size(); i++) {
        const user_config_t &user = userConfig[i];
        hal_user_data_t *pins = hal_udata[i];
        if (is_bit_parameter(user)) {
            *pins->pinBit = false;
            *pins->pinBitNot = true;
        } else if (user.pinType == pinTypeFloat) {
            *pins->pinFloat = 0.0;
        } else if (user.pinType == pinTypeS32) {
            *pins->pinS32 = 0;
        } else if (user.pinType == pinTypeU32) {
            *pins->pinU32 = 0;
        } else {
            incorrect_pin_type(name);
        }
    }
}

// Only the listed errors mean the line is gone; anything else is retried next pass.
static void check_connection(modbus_t *ctx, const rs485_config_t &rs485, const char *name)
{
    for (int error : rs485.connectionErrorList) {
        if (error != *hal_mdata->lastError)
            continue;
        modbus_close(ctx);
        if (debugFlag == 1)
            printf("\n%s: critical error detected, connection closed.\n", name);
        serialDeviceIsOpened = 0;
        return;
    }
}

// libmodbus opens a rate that it does not know at 9600: after every connect the line is set to
// the configured rate, which the silences are computed from. 0, or -1 with errno.
static int set_configured_rate(modbus_t *ctx, const rs485_config_t &rs485)
{
    return set_line_rate(modbus_get_socket(ctx), rs485.baudRate);
}

static void run_loop(modbus_t *ctx, const main_config_t &config,
                     const QVector<user_config_t> &userConfig, const char *name)
{
    const rs485_config_t &rs485 = config.rs485;
    while (!exitFlag) {
        if (serialDeviceIsOpened == 1) {
            if (read_modbus_data(ctx, config, userConfig) < 0)
                check_connection(ctx, rs485, name);
            if (serialDeviceIsOpened == 1 && write_modbus_data(ctx, config) < 0)
                check_connection(ctx, rs485, name);
        }

        const pass_end_t end = pass_end(okCounter, rs485.isConnectedDelay, *hal_mdata->runForward,
                                        *hal_mdata->runReverse, *hal_mdata->rpmInPin,
                                        *hal_mdata->rpmOutPin, config.common.atSpeedThreshold);
        if (end.resetOutputs)
            reset_outputs(userConfig, name);
        okCounter = end.okCounter;
        *hal_mdata->isConnected = end.isConnected;
        *hal_mdata->atSpeed = end.atSpeed;

        if (serialDeviceIsOpened == 1) {
            delay_ms(rs485.loopDelay);
            continue;
        }
        delay_ms(rs485.connectionDelay);
        if (debugFlag == 1)
            printf("\n%s: connection attempt...\n", name);
        if (modbus_connect(ctx) == -1) {
            *hal_mdata->errorCount = error_count_up(*hal_mdata->errorCount);
        } else if (set_configured_rate(ctx, rs485) < 0) {
            if (debugFlag == 1)
                printf("\n%s: the line refuses %d baud (%s), connection closed.\n", name,
                       rs485.baudRate, strerror(errno));
            modbus_close(ctx);
            *hal_mdata->errorCount = error_count_up(*hal_mdata->errorCount);
        } else {
            serialDeviceIsOpened = 1;
        }
    }
}

static char parity_char(const QString &parity)
{
    if (parity.isEmpty() || parity.at(0).unicode() > 0xFF)
        return 0;
    return parity.at(0).toLatin1();
}

int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig)
{
    // The handler writes past stdio: every line before it must already be out.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const QByteArray nameText = exeName.toLocal8Bit();
    const char *name = nameText.constData();
    const QByteArray compText = config.common.componentName.toLocal8Bit();
    const char *comp = compText.constData();

    const int compId = hal_init(comp);
    if (compId < 0)
        return -1;

    hal_mdata = static_cast<hal_main_data_t *>(hal_malloc(sizeof(hal_main_data_t)));
    if (!hal_mdata)
        return fatal_exit(compId, name);
    memset(hal_mdata, 0, sizeof(hal_main_data_t));
    if (make_fixed_pins(compId, comp) < 0)
        return fatal_exit(compId, name);

    hal_udata = new hal_user_data_t *[userConfig.size()];
    for (int i = 0; i < userConfig.size(); i++) {
        hal_udata[i] = static_cast<hal_user_data_t *>(hal_malloc(sizeof(hal_user_data_t)));
        if (!hal_udata[i])
            return fatal_exit(compId, name);
        memset(hal_udata[i], 0, sizeof(hal_user_data_t));
    }
    if (make_user_pins(compId, comp, name, userConfig) < 0)
        return fatal_exit(compId, name);

    const rs485_config_t &rs485 = config.rs485;
    const QByteArray device = rs485.serialDevice.toLocal8Bit();
    modbus_t *ctx = modbus_new_rtu(device.constData(), rs485.baudRate, parity_char(rs485.parity),
                                   rs485.dataBits, rs485.stopBits);
    if (!ctx)
        return fatal_exit(compId, name);
    modbus_set_debug(ctx, debugFlag);
    modbus_set_slave(ctx, rs485.slaveAddress);
    if (modbus_connect(ctx) == -1) {
        fprintf(stderr, "%s: %s\n", name, modbus_strerror(errno));
        modbus_free(ctx);
        return fatal_exit(compId, name);
    }
    if (set_configured_rate(ctx, rs485) < 0) {
        fprintf(stderr, "%s: %s refuses the rate of %d baud: %s\n", name, device.constData(),
                rs485.baudRate, strerror(errno));
        modbus_close(ctx);
        modbus_free(ctx);
        return fatal_exit(compId, name);
    }
    serialDeviceIsOpened = 1;

    closeLine = QByteArray(name) + ": close request received.\n";
    closeText = closeLine.constData();
    closeLength = static_cast<size_t>(closeLine.size());
    fflush(stdout);
    signal(SIGINT, closeRequest);
    signal(SIGTERM, closeRequest);

    // By default the kernel may end a sleep 50 us late, over half a character at 115200 baud,
    // at every request: the silences and the loop delay last what they ask for.
    prctl(PR_SET_TIMERSLACK, 1UL);

    hal_ready(compId);
    run_loop(ctx, config, userConfig, name);

    modbus_close(ctx);
    modbus_free(ctx);
    hal_exit(compId);
    delete[] hal_udata;
    hal_udata = nullptr;
    printf("%s: application closed.\n", name);
    fflush(stdout);
    return 0;
}
