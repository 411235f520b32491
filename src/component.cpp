#include "component.h"
#include "drive.h"
#include "globals.h"
#include "line-rate.h"
#include "request.h"
#include "shared-line.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <modbus.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The closing line, formatted before the handler may run: the handler only writes it.
static QByteArray closeLine;
static const char *closeText = nullptr;
static size_t closeLength = 0;

// The stop signal that came before the program knew its mode, for the modes that give it back.
static volatile sig_atomic_t stopSignal = 0;

static void closeRequest(int signalNumber)
{
    // A request that just failed still has to find its own errno.
    const int savedErrno = errno;
    exitFlag = 1;
    stopSignal = signalNumber;
    // Before the line is made, the loop writes it once it can.
    if (closeText) {
        const ssize_t written = write(STDOUT_FILENO, closeText, closeLength);
        (void)written;
    }
    errno = savedErrno;
}

// The traces switched while running: SIGUSR1 on, SIGUSR2 off. The handler only asks and says
// so with a line made before; the loop switches at the top of its next pass.
static volatile sig_atomic_t traceWanted = -1;
static QByteArray traceOnLine, traceOffLine;
static const char *traceOnText = nullptr, *traceOffText = nullptr;
static size_t traceOnLength = 0, traceOffLength = 0;

static void traceRequest(int signalNumber)
{
    const int savedErrno = errno;
    const bool on = signalNumber == SIGUSR1;
    traceWanted = on ? 1 : 0;
    if (traceOnText) {
        const ssize_t written = write(STDOUT_FILENO, on ? traceOnText : traceOffText,
                                      on ? traceOnLength : traceOffLength);
        (void)written;
    }
    errno = savedErrno;
}

static const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int traceSignals[] = {SIGUSR1, SIGUSR2};

void take_signals()
{
    // A reader of standard output that went away must not end the component: a write that
    // fails is dropped.
    signal(SIGPIPE, SIG_IGN);
    // Every way of being told to stop, a closed terminal among them, is an orderly stop.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = closeRequest;
    // As signal() had it: a read or write of the line that a signal interrupts goes on. The
    // sleeps are never resumed by this; the silence resumes itself.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : stopSignals)
        sigaction(signalNumber, &action, nullptr);
    action.sa_handler = traceRequest;
    for (int signalNumber : traceSignals)
        sigaction(signalNumber, &action, nullptr);
}

void release_signals()
{
    for (int signalNumber : {SIGPIPE, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(signalNumber, SIG_DFL);
    // A stop asked for meanwhile takes its default effect now.
    if (stopSignal != 0)
        raise(stopSignal);
}

// The lines the handlers write, made before they may write them. A stop that came earlier
// gets its line now.
static void prepare_signal_lines(const char *name)
{
    if (closeText)
        return;
    closeLine = QByteArray(name) + ": close request received.\n";
    traceOnLine = QByteArray(name) + ": trace on.\n";
    traceOffLine = QByteArray(name) + ": trace off.\n";
    traceOnLength = static_cast<size_t>(traceOnLine.size());
    traceOffLength = static_cast<size_t>(traceOffLine.size());
    closeLength = static_cast<size_t>(closeLine.size());
    // The handlers see a text only once its length is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    traceOffText = traceOffLine.constData();
    traceOnText = traceOnLine.constData();
    closeText = closeLine.constData();
    if (exitFlag) {
        const ssize_t written = write(STDOUT_FILENO, closeText, closeLength);
        (void)written;
    }
}

static void switch_trace(modbus_t *ctx)
{
    const int wanted = traceWanted;
    if (wanted < 0 || wanted == debugFlag)
        return;
    debugFlag = wanted;
    set_line_debug(ctx, wanted);
}

speed_command_t speed_command(const command_t &command, const common_config_t &common,
                              bool coilMode)
{
    speed_command_t c;
    // The direction the drive is sent: with both run pins a control word says forward and the
    // direction coil says reverse.
    c.direction = 0;
    if (command.runForward && !(coilMode && command.runReverse))
        c.direction = 1;
    else if (command.runReverse)
        c.direction = -1;
    // Written so that a NaN commands nothing that could be at speed.
    c.rpm =
        c.direction != 0 && std::fabs(command.rpm) > 0.0 ? commanded_rpm(command.rpm, common) : 0.0;
    return c;
}

bool both_run_pins_reverse(const control_config_t &control)
{
    return is_coil_control(control) && !has_action_coils(control);
}

uint64_t command_key(const command_t &command, const common_config_t &common)
{
    // The speed as a float is exact enough to see any change a drive could follow, and leaves
    // the key one word that two threads can share.
    const speed_command_t c = speed_command(command, common, false);
    const float rpm = static_cast<float>(c.rpm);
    uint32_t bits;
    memcpy(&bits, &rpm, sizeof bits);
    return static_cast<uint64_t>(bits) << 8 | (command.runForward ? 2u : 0u) |
           (command.runReverse ? 1u : 0u) | 4u;
}

bool at_speed(double commanded, double rpmOut, bool isConnected, double threshold)
{
    if (!(commanded > 0.0) || !isConnected)
        return false;
    // Written as a plain comparison so that a NaN anywhere makes it false.
    return threshold >= std::fabs(std::fabs(rpmOut) - commanded) / commanded;
}

bool at_speed_next(at_speed_state_t &state, const speed_command_t &sent, double rpmOut,
                   bool freshReading, bool isConnected, double threshold, bool signedOut,
                   int stoppedRpm, bool stopDelivered, bool ready)
{
    if (sent.direction != 0) {
        if (state.direction != 0 && sent.direction != state.direction)
            state.awaitingReversal = true;
        state.direction = sent.direction;
    }
    // What was not just read proves nothing, running or stopped.
    if (!freshReading)
        return false;
    if (!(sent.rpm > 0.0)) {
        // A reading taken before the stop went out shows the spindle that was still told to run.
        return isConnected && stopDelivered && std::fabs(rpmOut) <= stoppedRpm;
    }
    if (state.awaitingReversal) {
        // Below the band when the reversal went out, or since: to be within it again the
        // spindle must run the new way. The same speed the old way is no proof.
        const bool below = std::fabs(rpmOut) < (1.0 - threshold) * sent.rpm;
        const bool turned = signedOut && rpmOut * sent.direction > 0.0;
        if (!below && !turned)
            return false;
        state.awaitingReversal = false;
    }
    // The speed seen on the way is proof of a reversal, but not of a drive that runs the
    // command.
    if (!ready)
        return false;
    return at_speed(sent.rpm, rpmOut, isConnected, threshold);
}

bool drive_ready(const control_config_t &control, bool runDelivered, bool stateRead,
                 bool stateMatches)
{
    if (!control.startSequence.isEmpty() && !runDelivered)
        return false;
    return control.stateAddress == valueNotSet || (stateRead && stateMatches);
}

double at_speed_rpm(const command_t &sent, const common_config_t &common, bool coilMode)
{
    const speed_command_t c = speed_command(sent, common, coilMode);
    if (!(c.rpm > 0.0))
        return 0.0;
    return c.direction * std::fabs(sent.rpm);
}

pass_end_t pass_end(int okCounter, int isConnectedDelay)
{
    pass_end_t end;
    end.resetOutputs = okCounter == 0;
    end.okCounter = okCounter;
    end.isConnected = okCounter >= isConnectedDelay;
    if (end.isConnected)
        end.okCounter = isConnectedDelay;
    return end;
}

// One drive as the loop keeps it: the passes' record, its component, its at-speed state, the
// command last sent, and what the watcher shares with the loop about it.
struct comp_drive_t {
    drive_t drive;
    int compId = -1;
    at_speed_state_t atSpeedState;
    command_t sent = {};
    // A stop has reached the drive, and every command sent since was a stop.
    bool stopDelivered = false;
    // The same, as it stood when the pass read the output speed.
    bool stopBeforeRead = false;
    // The run word had gone out after the start sequence when the pass read.
    bool runBeforeRead = false;
    // Passes in a row that did not read each value, rpm-out first.
    QVector<int> missedPasses;
    // On a shared line: how long it has answered nothing, and when it was last asked.
    silent_drive_t silent;
    std::atomic<uint64_t> judgedKey{0};
    // 1 while its at-speed may be TRUE; only the loop writes it.
    std::atomic<int> watching{0};
};

// The watcher: at-speed may hold only for the command it was judged for. The loop may be
// asleep or waiting for a reply when the command changes; the watcher clears at-speed within a
// look. It shares with the loop these atomics and the HAL pins only.
static comp_drive_t *watchedDrives = nullptr;
static int watchedCount = 0;
// The drives whose at-speed may be TRUE; the watcher waits on it (a futex) while it is 0.
static std::atomic<int> watchingCount{0};
static std::atomic<int> watcherStop{0};
// A look every 0.5 to 0.9 ms (the slack lets the kernel gather the wake-ups with others). In a
// real LinuxCNC the move of `M4 S2000 G1 ...` after `M3 S2000` can begin one servo period after
// the run pins change, so at-speed must fall within that millisecond: with a look every 1.0 to
// 1.4 ms the move started with the drive still forward in 2 of 3 runs, with 0.5 to 0.9 ms in
// none of 10. A wake-up costs 7 to 35 us of CPU here, as much as a thread that does nothing but
// sleep (bench/run, table 8): the look itself is lost in it. At-speed is TRUE at rest too, so at
// the default pacing tornix takes about 1.7 times mb2hal's CPU, stopped or at speed; with
// AtSpeedGate=1 the watcher sleeps (0.18 of mb2hal's).
static const int64_t watchLookNs = 500000;
static const unsigned long watchSlackNs = 400000;

static long futex(std::atomic<int> *word, int op, int value)
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is an int");
    return syscall(SYS_futex, reinterpret_cast<int *>(word), op, value, nullptr, nullptr, 0);
}

static uint64_t pins_key(const comp_drive_t &c)
{
    return command_key(drive_command(c.drive.mdata), c.drive.config->common);
}

static void *watch_command(void *)
{
    prctl(PR_SET_TIMERSLACK, watchSlackNs);
    const timespec look = {0, watchLookNs};
    while (!watcherStop.load()) {
        if (watchingCount.load() == 0) {
            futex(&watchingCount, FUTEX_WAIT_PRIVATE, 0);
            continue;
        }
        for (int i = 0; i < watchedCount; i++) {
            comp_drive_t &c = watchedDrives[i];
            if (c.watching.load() && *c.drive.mdata->atSpeed && pins_key(c) != c.judgedKey.load())
                *c.drive.mdata->atSpeed = false;
        }
        clock_nanosleep(CLOCK_MONOTONIC, 0, &look, nullptr);
    }
    return nullptr;
}

// ATSPEEDRPM is what the gate's pin shows: it changes only while at-speed is FALSE, so that the
// two never vouch together for another command than the one judged.
static void set_at_speed(comp_drive_t &c, bool atSpeed, uint64_t sentKey, double atSpeedRpm)
{
    hal_main_data_t *m = c.drive.mdata;
    if (!atSpeed || pins_key(c) != sentKey) {
        *m->atSpeed = false;
        if (m->atSpeedRpm)
            *m->atSpeedRpm = atSpeedRpm;
        if (c.watching.exchange(0) == 1)
            watchingCount.fetch_sub(1);
        return;
    }
    if (m->atSpeedRpm && *m->atSpeedRpm != atSpeedRpm) {
        *m->atSpeed = false;
        *m->atSpeedRpm = atSpeedRpm;
    }
    c.judgedKey.store(sentKey);
    // With the gate wired in HAL, the servo thread clears at-speed in the very period the
    // command changes: the watcher may sleep.
    if (!c.drive.config->common.atSpeedGate && c.watching.exchange(1) == 0 &&
        watchingCount.fetch_add(1) == 0)
        futex(&watchingCount, FUTEX_WAKE_PRIVATE, 1);
    *m->atSpeed = true;
    // The command may have changed between the look above and the write: never TRUE for it.
    if (pins_key(c) != sentKey)
        *m->atSpeed = false;
}

static int start_watcher(pthread_t *thread, comp_drive_t *drives, int count)
{
    watchedDrives = drives;
    watchedCount = count;
    watcherStop.store(0);
    watchingCount.store(0);
    // Signals are the loop's: the watcher never takes one.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    const int rc = pthread_create(thread, nullptr, watch_command, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc == 0 ? 0 : -1;
}

static void stop_watcher(pthread_t thread)
{
    watcherStop.store(1);
    watchingCount.store(1);
    futex(&watchingCount, FUTEX_WAKE_PRIVATE, 1);
    pthread_join(thread, nullptr);
}

// Start-up failed after hal_init: the components made go, and so do the arrays of ours.
static int fatal_exit(comp_drive_t *drives, int count, const char *name)
{
    for (int i = count - 1; i >= 0; i--) {
        if (drives[i].compId >= 0)
            hal_exit(drives[i].compId);
        delete[] drives[i].drive.udata;
    }
    delete[] drives;
    hal_mdata = nullptr;
    hal_udata = nullptr;
    fprintf(stderr, "%s: fatal error.\n", name);
    return -1;
}

// A fixed pin of fixedPins, made through the typed call of its type.
static int make_fixed_pin(hal_main_data_t *m, int compId, const char *comp, const fixed_pin_t &pin)
{
    void *field = reinterpret_cast<char *>(m) + pin.field;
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

static int make_fixed_pins(hal_main_data_t *m, int compId, const char *comp)
{
    for (const fixed_pin_t &pin : fixedPins) {
        if (make_fixed_pin(m, compId, comp, pin) != 0)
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

static int make_user_pins(hal_user_data_t **udata, int compId, const char *comp, const char *name,
                          const QVector<user_config_t> &userConfig)
{
    for (int i = 0; i < userConfig.size(); i++) {
        const user_config_t &user = userConfig[i];
        hal_user_data_t *pins = udata[i];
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

// One user parameter's pins in their zero state.
static void reset_user_value(const user_config_t &user, hal_user_data_t *pins, const char *name)
{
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

// What the drive said is no longer known: every output goes to its zero state.
static void reset_outputs(const drive_t &d, const char *name)
{
    *d.mdata->rpmOutPin = 0.0;
    *d.mdata->atSpeed = false;
    const QVector<user_config_t> &userConfig = *d.users;
    for (int i = 0; i < userConfig.size(); i++)
        reset_user_value(userConfig[i], d.udata[i], name);
}

// A value the drive has not given for stalePasses passes in a row goes to its zero state, so
// that no pin shows for long what the drive no longer says; a pass or two missed keep it.
static void reset_stale_values(comp_drive_t &c, const char *name)
{
    const drive_t &d = c.drive;
    for (int i = 0; i < c.missedPasses.size(); i++) {
        if (value_read(d, i)) {
            c.missedPasses[i] = 0;
            continue;
        }
        if (c.missedPasses[i] < stalePasses)
            c.missedPasses[i]++;
        if (c.missedPasses[i] < stalePasses)
            continue;
        if (i == 0)
            *d.mdata->rpmOutPin = 0.0;
        else
            reset_user_value((*d.users)[i - 1], d.udata[i - 1], name);
    }
}

// Only the listed errors mean the line is gone; anything else is retried next pass.
static void check_connection(modbus_t *ctx, const drive_t &d, const char *name)
{
    for (int error : d.config->rs485.connectionErrorList) {
        if (error != *d.mdata->lastError)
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
    if (is_tcp_line(rs485))
        return 0;
    return set_line_rate(modbus_get_socket(ctx), rs485.baudRate);
}

// The write pass of the current command; true when it succeeded.
static bool drive_write(modbus_t *ctx, comp_drive_t &c, const char *name)
{
    drive_t &d = c.drive;
    // The command is read once the line is free: a stop set while the drive was still
    // talking goes out in this pass.
    wait_for_quiet_line(ctx);
    c.sent = drive_command(d.mdata);
    const bool stop = !(speed_command(c.sent, d.config->common, false).rpm > 0.0);
    const bool written = write_drive(ctx, d, c.sent) == 0;
    if (!written) {
        // The drive may not have taken the stop: it is sent again before a reading counts.
        c.stopDelivered = false;
        check_connection(ctx, d, name);
    } else {
        c.stopDelivered = stop;
    }
    if (!stop)
        c.stopDelivered = false;
    return written;
}

// The read and write pass of one drive: a failed request ends its own pass only, unless its
// error closes the line. FRESH: rpm-out was read afresh. True when a request of it succeeded.
static bool drive_pass(modbus_t *ctx, comp_drive_t &c, bool several, bool *fresh, const char *name)
{
    drive_t &d = c.drive;
    // One drive alone keeps its unit from the start.
    if (several)
        modbus_set_slave(ctx, d.config->rs485.slaveAddress);
    c.stopBeforeRead = c.stopDelivered;
    c.runBeforeRead = d.took.runDelivered;
    if (read_drive(ctx, d) < 0)
        check_connection(ctx, d, name);
    *fresh = d.valuesRead > 0;
    bool written = false;
    if (serialDeviceIsOpened == 1)
        written = drive_write(ctx, c, name);
    // A request that failed sets the count to 0; one that succeeded last leaves it above.
    return d.valuesRead > 0 || written || d.okCounter > 0;
}

// A silent drive is asked as a reconnection of it alone: the write of the current command,
// which ends at its first failed request. A drive that answers gets its command, a stop if it
// is one, before anything it says counts; its readings come in its next full pass. True when
// it answered.
static bool drive_ask(modbus_t *ctx, comp_drive_t &c, const char *name)
{
    drive_t &d = c.drive;
    modbus_set_slave(ctx, d.config->rs485.slaveAddress);
    // It may have been switched off and on: its start sequence begins again, and whether it
    // runs is unknown.
    restart_sequence(d);
    d.took.runMayBeOn = true;
    c.stopBeforeRead = false;
    c.runBeforeRead = false;
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    if (!ask_waits_long(c.silent))
        modbus_set_response_timeout(ctx, 0, askAnswerMs * 1000);
    const bool answered = drive_write(ctx, c, name) || d.okCounter > 0;
    modbus_set_response_timeout(ctx, sec, usec);
    return answered;
}

static int64_t monotonic_now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One drive's turn of the loop. Alone on its line, its full pass: its reconnection is the
// line's. On a shared line a silent drive is asked once per ConnectionDelay, so that its
// time-outs do not set the others' pace. FRESH: rpm-out was read afresh.
static void drive_turn(modbus_t *ctx, comp_drive_t &c, bool several, bool *fresh, const char *name)
{
    drive_t &d = c.drive;
    if (!several) {
        drive_pass(ctx, c, several, fresh, name);
        return;
    }
    const int connectionDelay = d.config->rs485.connectionDelay;
    const line_turn_t turn = silent_turn(c.silent, monotonic_now_ns(), connectionDelay);
    if (turn == turnSkip)
        return;
    const bool answered =
        turn == turnAsk ? drive_ask(ctx, c, name) : drive_pass(ctx, c, several, fresh, name);
    // A listed error closed the line for all: that is the line's reconnection, not this
    // drive's silence.
    if (serialDeviceIsOpened != 1)
        return;
    if (!silent_after(c.silent, turn, answered, monotonic_now_ns()) || debugFlag != 1)
        return;
    if (answered)
        printf("\n%s: answers again, full passes.\n", d.traceName.constData());
    else
        printf("\n%s: %d passes without an answer, asked once every %d ms.\n",
               d.traceName.constData(), silentPasses, connectionDelay);
}

// What a pass leaves on the drive's pins: is-connected, the output reset, at-speed.
static void drive_pass_end(comp_drive_t &c, bool freshReading, const char *name)
{
    drive_t &d = c.drive;
    const main_config_t &config = *d.config;
    const bool coilMode = both_run_pins_reverse(config.control);
    const pass_end_t end = pass_end(d.okCounter, config.rs485.isConnectedDelay);
    if (end.resetOutputs)
        reset_outputs(d, name);
    else
        reset_stale_values(c, name);
    d.okCounter = end.okCounter;
    *d.mdata->isConnected = end.isConnected;
    // A reset output speed is what at-speed judges.
    const bool atSpeed = at_speed_next(
        c.atSpeedState, speed_command(c.sent, config.common, coilMode),
        end.resetOutputs ? 0.0 : *d.mdata->rpmOutPin, freshReading && !end.resetOutputs,
        end.isConnected && !end.resetOutputs, config.common.atSpeedThreshold,
        config.rpmOut.isSigned == 1, config.common.stoppedRpm, c.stopBeforeRead,
        drive_ready(config.control, c.runBeforeRead, d.stateRead, d.stateMatches));
    set_at_speed(c, atSpeed, command_key(c.sent, config.common),
                 at_speed_rpm(c.sent, config.common, coilMode));
}

static void run_loop(modbus_t *ctx, comp_drive_t *drives, int count, const char *name)
{
    // The line's settings are the same in every file.
    const rs485_config_t &rs485 = drives[0].drive.config->rs485;
    const bool several = count > 1;
    for (int i = 0; i < count; i++)
        drives[i].sent = drive_command(drives[i].drive.mdata);
    while (!exitFlag) {
        switch_trace(ctx);
        for (int i = 0; i < count; i++) {
            comp_drive_t &c = drives[i];
            // rpm-out is the first reading of the pass: read afresh when the whole pass
            // succeeded.
            bool freshReading = false;
            c.drive.valuesRead = 0;
            c.drive.stateRead = false;
            if (serialDeviceIsOpened == 1)
                drive_turn(ctx, c, several, &freshReading, name);
            drive_pass_end(c, freshReading, name);
        }
        if (serialDeviceIsOpened == 0) {
            // The line closed for all: what any drive said is no longer known, each one counts
            // its requests in a row afresh, and gets its stop again before a reading counts.
            for (int i = 0; i < count; i++) {
                drives[i].stopDelivered = false;
                // A drive that lost the line may have lost its state machine's state too.
                restart_sequence(drives[i].drive);
                if (drives[i].drive.okCounter != 0) {
                    drives[i].drive.okCounter = 0;
                    drive_pass_end(drives[i], false, name);
                }
            }
        }

        if (serialDeviceIsOpened == 1) {
            delay_ms(rs485.loopDelay);
            continue;
        }
        delay_ms(rs485.connectionDelay);
        if (debugFlag == 1)
            printf("\n%s: connection attempt...\n", name);
        bool failed = false;
        // Taken again for this program alone, as at the start.
        if (connect_line(ctx, rs485) == -1) {
            failed = true;
        } else if (set_configured_rate(ctx, rs485) < 0) {
            if (debugFlag == 1)
                printf("\n%s: the line refuses %d baud (%s), connection closed.\n", name,
                       rs485.baudRate, strerror(errno));
            modbus_close(ctx);
            failed = true;
        } else {
            serialDeviceIsOpened = 1;
        }
        for (int i = 0; failed && i < count; i++)
            *drives[i].drive.mdata->errorCount = error_count_up(*drives[i].drive.mdata->errorCount);
    }
}

// The component of one file, its pins and the drive's record; 0, or -1 once its component
// exists (its compId set).
static int make_component(comp_drive_t &c, const main_config_t &config,
                          const QVector<user_config_t> &userConfig, bool several, const char *name)
{
    const QByteArray compText = config.common.componentName.toLocal8Bit();
    const char *comp = compText.constData();
    drive_t &d = c.drive;
    d.config = &config;
    d.users = &userConfig;
    plan_drive_reads(d);
    if (several)
        d.traceName = QByteArray(name) + ": " + compText;

    c.compId = hal_init(comp);
    if (c.compId < 0)
        return -1;
    d.mdata = static_cast<hal_main_data_t *>(hal_malloc(sizeof(hal_main_data_t)));
    if (!d.mdata)
        return -1;
    memset(d.mdata, 0, sizeof(hal_main_data_t));
    if (make_fixed_pins(d.mdata, c.compId, comp) < 0)
        return -1;
    if (config.common.atSpeedGate) {
        if (make_fixed_pin(d.mdata, c.compId, comp, atSpeedRpmPin) != 0)
            return -1;
        *d.mdata->atSpeedRpm = 0.0;
    }
    c.missedPasses = QVector<int>(1 + userConfig.size(), 0);

    d.udata = new hal_user_data_t *[userConfig.size()];
    for (int i = 0; i < userConfig.size(); i++) {
        d.udata[i] = static_cast<hal_user_data_t *>(hal_malloc(sizeof(hal_user_data_t)));
        if (!d.udata[i])
            return -1;
        memset(d.udata[i], 0, sizeof(hal_user_data_t));
    }
    return make_user_pins(d.udata, c.compId, comp, name, userConfig);
}

int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig)
{
    return run_components(QVector<main_config_t>{config},
                          QVector<QVector<user_config_t>>{userConfig});
}

int run_components(const QVector<main_config_t> &configs,
                   const QVector<QVector<user_config_t>> &userConfigs)
{
    // The handler writes past stdio: every line before it must already be out.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const QByteArray nameText = exeName.toLocal8Bit();
    const char *name = nameText.constData();
    prepare_signal_lines(name);
    take_signals();
    // Stopped while the files were read: nothing of ours is in the HAL or on the line yet.
    if (exitFlag) {
        printf("%s: application closed.\n", name);
        fflush(stdout);
        return 0;
    }
    const int count = configs.size();
    const bool several = count > 1;

    comp_drive_t *drives = new comp_drive_t[count];
    for (int i = 0; i < count; i++) {
        if (make_component(drives[i], configs[i], userConfigs[i], several, name) < 0) {
            // A component that hal_init refused is no fatal error of ours, as for one alone.
            if (drives[i].compId < 0 && i == 0) {
                delete[] drives;
                return -1;
            }
            return fatal_exit(drives, i + 1, name);
        }
    }
    // The single-drive entry points and whoever reads the globals see the first drive.
    hal_mdata = drives[0].drive.mdata;
    hal_udata = drives[0].drive.udata;

    const rs485_config_t &rs485 = configs[0].rs485;
    modbus_t *ctx = open_line(rs485, rs485.slaveAddress, name);
    if (!ctx)
        return fatal_exit(drives, count, name);
    serialDeviceIsOpened = 1;

    // By default the kernel may end a sleep 50 us late, over half a character at 115200 baud,
    // at every request: the silences and the loop delay last what they ask for.
    prctl(PR_SET_TIMERSLACK, 1UL);

    pthread_t watcher;
    if (start_watcher(&watcher, drives, count) < 0) {
        modbus_close(ctx);
        modbus_free(ctx);
        return fatal_exit(drives, count, name);
    }

    // Every component is ready before the first request: a HAL file may net them all at once.
    // A stop asked for during start-up ends the program before it is ready.
    for (int i = 0; !exitFlag && i < count; i++)
        hal_ready(drives[i].compId);
    run_loop(ctx, drives, count, name);

    // A drive keeps the last command it was sent: each one is left stopped, not turning with
    // nobody in control. A drive that does not answer leaves the others their stop.
    for (int i = 0; serialDeviceIsOpened == 1 && i < count; i++) {
        if (several)
            modbus_set_slave(ctx, configs[i].rs485.slaveAddress);
        stop_drive(ctx, drives[i].drive);
    }
    stop_watcher(watcher);
    for (int i = 0; i < count; i++)
        *drives[i].drive.mdata->atSpeed = false;

    modbus_close(ctx);
    modbus_free(ctx);
    for (int i = count - 1; i >= 0; i--) {
        hal_exit(drives[i].compId);
        delete[] drives[i].drive.udata;
    }
    delete[] drives;
    hal_mdata = nullptr;
    hal_udata = nullptr;
    printf("%s: application closed.\n", name);
    fflush(stdout);
    return 0;
}
