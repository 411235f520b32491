// tornix-sim: a simulated spindle drive, a Modbus RTU slave on a pseudo-terminal that plays the
// drive a tornix configuration describes.
#include "config.h"
#include "globals.h"
#include "load-config.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <modbus.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static const double DEFAULT_ACCEL = 3000.0;
// How often the spindle moves while no request comes in, milliseconds.
static const int TICK_MS = 20;

struct sim_options_t {
    QString configFile;
    QString linkPath;
    QString controlPath;
    double accel = DEFAULT_ACCEL;
    bool verbose = false;
    bool debug = false;
    QStringList sets;
};

// What the drive holds of tornix's writes, and the spindle that it plays.
struct spindle_t {
    uint16_t speedWord = 0;
    int direction = 0; // 1 forward, -1 reverse, 0 stopped
    double rpm = 0.0;  // signed by direction
    double accel = DEFAULT_ACCEL;
    double reported = 0.0; // the target last announced as reached
    int faultResets = 0;
    timespec last = {0, 0};
};

struct sim_t {
    main_config_t config;
    QVector<user_config_t> users;
    modbus_t *ctx = nullptr;
    modbus_mapping_t *map = nullptr;
    int master = -1;
    int slave = -1;
    QByteArray device;
    QByteArray link;
    QByteArray control;
    int controlFd = -1;
    bool controlIsStdin = false;
    QByteArray controlBuffer;
    bool verbose = false;
    spindle_t spindle;
};

static volatile sig_atomic_t stopFlag = 0;

static void stop_request(int)
{
    stopFlag = 1;
}

__attribute__((format(printf, 1, 2))) static void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
}

__attribute__((format(printf, 1, 2))) static int error(const char *format, ...)
{
    fprintf(stderr, "tornix-sim: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return -1;
}

static void print_help()
{
    puts("Usage:\n"
         "\ttornix-sim [options] CONFIGFILE\n"
         "\n"
         "A simulated spindle drive: a Modbus RTU slave on a pseudo-terminal, at the\n"
         "SlaveAddress of the tornix configuration CONFIGFILE, playing the drive that\n"
         "the configuration describes. Point SerialDevice at the --link path.\n"
         "\n"
         "Options:\n"
         "\t-l, --link PATH\t\tkeep a symlink PATH to the device (removed at exit)\n"
         "\t-a, --accel RPM\t\tspindle acceleration in rpm per second (default 3000;\n"
         "\t\t\t\t0 jumps to the commanded speed at once)\n"
         "\t-s, --set NAME=VALUE\tstart a user parameter with VALUE (repeatable)\n"
         "\t-c, --control PATH\tread commands from the FIFO PATH (made, and removed\n"
         "\t\t\t\tat exit); '-' reads them from standard input\n"
         "\t-v, --verbose\t\tprint every request received, one line each\n"
         "\t-d, --debug\t\tlibmodbus frame dump\n"
         "\t-h, --help\t\tprint this help\n"
         "\n"
         "NAME is a user parameter's PinName or group name, or reg:ADDRESS or\n"
         "coil:ADDRESS for any holding register or coil. VALUE is the raw register\n"
         "value (decimal or 0x hexadecimal, 0 to 65535) or, for a coil, 0, 1, TRUE\n"
         "or FALSE.\n"
         "\n"
         "Commands, one a line, on the control FIFO:\n"
         "\tset NAME=VALUE\t\tas --set (also: set NAME VALUE)\n"
         "\taccel RPM\t\tas --accel\n"
         "\tstatus\t\t\tprint one status line\n"
         "\n"
         "The drive: the speed word written at [SpindleRpmIn] Address commands\n"
         "word x Divider / Multiplier rpm. The command word at [Control] Address\n"
         "(RunForwardValue, RunReverseValue, StopValue; any other word changes\n"
         "nothing), or the coils RunCoil and DirectionCoil (TRUE is reverse), run\n"
         "and stop the spindle, which ramps at the acceleration.\n"
         "The register at [SpindleRpmOut] Address holds |rpm| x Divider / Multiplier,\n"
         "rounded and held within 0 to 65535: the magnitude, also in reverse, as\n"
         "tornix reads it unsigned. A FaultResetValue word or a FaultResetCoil\n"
         "written TRUE is counted as a fault reset; the coil reads back FALSE.\n"
         "\n"
         "Standard output, one line each:\n"
         "\tdevice PATH, link PATH, serving slave N: at start\n"
         "\trun forward|reverse|stop, command RPM rpm, speed reached RPM rpm (RPM\n"
         "\tnegative in reverse, here and in status), fault reset N (the count\n"
         "\tso far), set NAME = VALUE, accel RPM,\n"
         "\tstatus run=... command=... rpm=... speed-word=0x.... fault-resets=N\n"
         "\twith -v: read registers 0xADDR -> 0xVALUE (VALUE), read coils 0xADDR -> TRUE,\n"
         "\twrite register 0xADDR = 0xVALUE (VALUE), write registers ...,\n"
         "\twrite coil 0xADDR = TRUE|FALSE, write coils ..., request function 0xNN,\n"
         "\tbad request: TEXT\n"
         "\tclosing: at exit (SIGTERM, SIGINT or SIGHUP)\n"
         "\nIts own errors go to standard error, each beginning with 'tornix-sim: ';\n"
         "those of the configuration are worded as tornix words them.\n"
         "Exit status: 0 after a stop, 1 when it cannot start, 2 for wrong keys.");
}

static int parse_options(int argc, char *argv[], sim_options_t &options)
{
    static const struct option longOptions[] = {
        {"link", required_argument, nullptr, 'l'}, {"accel", required_argument, nullptr, 'a'},
        {"set", required_argument, nullptr, 's'},  {"control", required_argument, nullptr, 'c'},
        {"verbose", no_argument, nullptr, 'v'},    {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
    int key;
    while ((key = getopt_long(argc, argv, "l:a:s:c:vdh", longOptions, nullptr)) != -1) {
        switch (key) {
        case 'l':
            options.linkPath = QString::fromLocal8Bit(optarg);
            break;
        case 'a': {
            bool ok = false;
            options.accel = QString::fromLocal8Bit(optarg).toDouble(&ok);
            if (!ok || !(options.accel >= 0.0))
                return error("acceleration must be a number of rpm per second: %s", optarg);
            break;
        }
        case 's':
            options.sets.append(QString::fromLocal8Bit(optarg));
            break;
        case 'c':
            options.controlPath = QString::fromLocal8Bit(optarg);
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'd':
            options.debug = true;
            break;
        case 'h':
            print_help();
            exit(0);
        default:
            return error("type 'tornix-sim -h' for help");
        }
    }
    if (argc - optind != 1)
        return error("one configuration file is needed; type 'tornix-sim -h' for help");
    options.configFile = QString::fromLocal8Bit(argv[optind]);
    return 0;
}

static bool coil_mode(const control_config_t &control)
{
    return control.functionCode == 0x05 || control.functionCode == 0x0F;
}

static double monotonic_seconds(const timespec &ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static double command_rpm(const sim_t &sim)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    return static_cast<double>(sim.spindle.speedWord) * rpmIn.divider / rpmIn.multiplier;
}

static double target_rpm(const sim_t &sim)
{
    return sim.spindle.direction * command_rpm(sim);
}

// The output speed register as tornix scales it back: the magnitude, in 16 bits.
static uint16_t output_word(const sim_t &sim)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    const double word = std::round(std::fabs(sim.spindle.rpm) * rpmOut.divider / rpmOut.multiplier);
    if (word >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(word);
}

static void move_spindle(sim_t &sim)
{
    spindle_t &s = sim.spindle;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double dt = monotonic_seconds(now) - monotonic_seconds(s.last);
    s.last = now;

    const double target = target_rpm(sim);
    const double step = s.accel * dt;
    if (s.accel <= 0.0 || std::fabs(target - s.rpm) <= step)
        s.rpm = target;
    else
        s.rpm += target > s.rpm ? step : -step;

    if (s.rpm == target && target != s.reported) {
        s.reported = target;
        say("speed reached %.0f rpm", target);
    }
    sim.map->tab_registers[sim.config.rpmOut.address] = output_word(sim);
}

static const char *direction_text(int direction)
{
    return direction > 0 ? "forward" : direction < 0 ? "reverse" : "stop";
}

static void set_direction(sim_t &sim, int direction)
{
    if (direction == sim.spindle.direction)
        return;
    sim.spindle.direction = direction;
    say("run %s", direction_text(direction));
}

static void fault_reset(sim_t &sim)
{
    sim.spindle.faultResets++;
    say("fault reset %d", sim.spindle.faultResets);
}

// A register that tornix wrote: the speed word, or the command word.
static void register_written(sim_t &sim, int address, uint16_t value)
{
    const control_config_t &control = sim.config.control;
    if (address == sim.config.rpmIn.address && value != sim.spindle.speedWord) {
        sim.spindle.speedWord = value;
        say("command %.0f rpm", command_rpm(sim));
    }
    if (coil_mode(control) || address != control.address)
        return;
    if (value == control.runForwardValue)
        set_direction(sim, 1);
    else if (value == control.runReverseValue)
        set_direction(sim, -1);
    else if (value == control.stopValue)
        set_direction(sim, 0);
    if (value == control.faultResetValue)
        fault_reset(sim);
}

// A coil that tornix wrote: run, direction, or fault reset.
static void coil_written(sim_t &sim, int address, bool value)
{
    const control_config_t &control = sim.config.control;
    if (!coil_mode(control))
        return;
    if (address == control.faultResetCoil && value) {
        fault_reset(sim);
        sim.map->tab_bits[address] = 0;
    }
    if (address == control.runCoil || address == control.directionCoil) {
        const bool run = sim.map->tab_bits[control.runCoil] != 0;
        const bool reverse = sim.map->tab_bits[control.directionCoil] != 0;
        set_direction(sim, run ? (reverse ? -1 : 1) : 0);
    }
}

static uint16_t word_at(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

static const char *bool_text(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// The one place where a request is answered. The frame is whole and for this slave: the
// address byte, the function code, then its data.
static void answer_request(sim_t &sim, const uint8_t *req, int length)
{
    const int function = req[1];
    const int address = length >= 4 ? word_at(req + 2) : -1;
    const int count = length >= 6 ? word_at(req + 4) : 0;

    move_spindle(sim);
    if (modbus_reply(sim.ctx, req, length, sim.map) < 0)
        error("reply failed: %s", modbus_strerror(errno));

    switch (function) {
    case 0x03:
        if (sim.verbose) {
            const uint16_t value = sim.map->tab_registers[address];
            if (count == 1)
                say("read registers 0x%04X -> 0x%04X (%u)", address, value, value);
            else
                say("read registers 0x%04X count %d", address, count);
        }
        break;
    case 0x01:
        if (sim.verbose) {
            if (count == 1)
                say("read coils 0x%04X -> %s", address, bool_text(sim.map->tab_bits[address]));
            else
                say("read coils 0x%04X count %d", address, count);
        }
        break;
    case 0x06: {
        const uint16_t value = static_cast<uint16_t>(count);
        if (sim.verbose)
            say("write register 0x%04X = 0x%04X (%u)", address, value, value);
        register_written(sim, address, value);
        break;
    }
    case 0x05: {
        const bool value = count == 0xFF00;
        if (sim.verbose)
            say("write coil 0x%04X = %s", address, bool_text(value));
        coil_written(sim, address, value);
        break;
    }
    case 0x10:
        for (int i = 0; i < count && 7 + 2 * i + 1 < length && address + i <= 0xFFFF; i++) {
            const uint16_t value = word_at(req + 7 + 2 * i);
            if (sim.verbose)
                say("write registers 0x%04X = 0x%04X (%u)", address + i, value, value);
            register_written(sim, address + i, value);
        }
        break;
    case 0x0F:
        for (int i = 0; i < count && 7 + i / 8 < length && address + i <= 0xFFFF; i++) {
            const bool value = (req[7 + i / 8] >> (i % 8)) & 1;
            if (sim.verbose)
                say("write coils 0x%04X = %s", address + i, bool_text(value));
            coil_written(sim, address + i, value);
        }
        break;
    default:
        if (sim.verbose)
            say("request function 0x%02X", function);
        break;
    }
}

// Decimal, or hexadecimal after 0x, as in the configuration.
static int parse_number(const QString &text, int &number)
{
    bool ok = false;
    if (text.startsWith("0x", Qt::CaseInsensitive))
        number = hex_to_int(text, &ok);
    else
        number = text.toInt(&ok, 10);
    return ok ? 0 : -1;
}

static int parse_word(const QString &text, uint16_t &value)
{
    const QString t = text.trimmed();
    if (t.compare("TRUE", Qt::CaseInsensitive) == 0) {
        value = 1;
        return 0;
    }
    if (t.compare("FALSE", Qt::CaseInsensitive) == 0) {
        value = 0;
        return 0;
    }
    int number = 0;
    if (parse_number(t, number) < 0 || number < 0 || number > 0xFFFF)
        return -1;
    value = static_cast<uint16_t>(number);
    return 0;
}

// NAME=VALUE for a user parameter, reg:ADDRESS or coil:ADDRESS.
static int set_value(sim_t &sim, const QString &assignment)
{
    const int equals = assignment.indexOf('=');
    if (equals < 0)
        return error("NAME=VALUE expected: %s", qPrintable(assignment));
    const QString name = assignment.left(equals).trimmed();
    uint16_t value = 0;
    if (parse_word(assignment.mid(equals + 1), value) < 0)
        return error("a value from 0 to 65535 expected: %s", qPrintable(assignment));

    bool coil = false;
    int address = -1;
    if (name.startsWith("reg:") || name.startsWith("coil:")) {
        coil = name.startsWith("coil:");
        if (parse_number(name.mid(name.indexOf(':') + 1), address) < 0 || address < 0 ||
            address > 0xFFFF)
            return error("an address from 0 to 0xFFFF expected: %s", qPrintable(assignment));
    } else {
        for (const user_config_t &user : sim.users) {
            if (user.pinName == name || user.groupName == name) {
                coil = user.functionCode == 0x01;
                address = user.address;
                break;
            }
        }
        if (address < 0)
            return error("no such parameter: %s", qPrintable(name));
    }

    if (coil)
        sim.map->tab_bits[address] = value != 0;
    else
        sim.map->tab_registers[address] = value;
    say("set %s = %u", qPrintable(name), coil ? (value != 0 ? 1u : 0u) : value);
    return 0;
}

static void print_status(sim_t &sim)
{
    move_spindle(sim);
    say("status run=%s command=%.0f rpm=%.0f speed-word=0x%04X fault-resets=%d",
        direction_text(sim.spindle.direction), command_rpm(sim), sim.spindle.rpm,
        sim.spindle.speedWord, sim.spindle.faultResets);
}

static void run_command(sim_t &sim, const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    const QString word = text.section(' ', 0, 0);
    const QString rest = text.section(' ', 1).trimmed();
    if (word == "set") {
        QString assignment = rest;
        if (!assignment.contains('='))
            assignment = rest.section(' ', 0, 0) + "=" + rest.section(' ', 1);
        set_value(sim, assignment);
    } else if (word == "accel") {
        bool ok = false;
        const double accel = rest.toDouble(&ok);
        if (!ok || !(accel >= 0.0)) {
            error("acceleration must be a number of rpm per second: %s", qPrintable(rest));
            return;
        }
        move_spindle(sim);
        sim.spindle.accel = accel;
        say("accel %g", accel);
    } else if (word == "status") {
        print_status(sim);
    } else {
        error("unknown command: %s", qPrintable(text));
    }
}

static void read_commands(sim_t &sim)
{
    char buffer[512];
    const ssize_t n = read(sim.controlFd, buffer, sizeof buffer);
    if (n == 0 && sim.controlIsStdin) {
        sim.controlFd = -1;
        return;
    }
    if (n <= 0)
        return;
    sim.controlBuffer.append(buffer, static_cast<int>(n));
    int end;
    while ((end = sim.controlBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = sim.controlBuffer.left(end);
        sim.controlBuffer.remove(0, end + 1);
        run_command(sim, QString::fromLocal8Bit(line));
    }
}

// Replaces an old link in one step, so that tornix never finds a half-made one.
static int make_link(sim_t &sim)
{
    struct stat st;
    if (lstat(sim.link.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return error("%s exists and is not a symlink", sim.link.constData());
    const QByteArray temporary = sim.link + ".tmp" + QByteArray::number(getpid());
    unlink(temporary.constData());
    if (symlink(sim.device.constData(), temporary.constData()) < 0)
        return error("cannot make %s: %s", temporary.constData(), strerror(errno));
    if (rename(temporary.constData(), sim.link.constData()) < 0) {
        unlink(temporary.constData());
        return error("cannot make %s: %s", sim.link.constData(), strerror(errno));
    }
    return 0;
}

// The link goes only while it still names our device.
static void remove_link(const sim_t &sim)
{
    char target[4096];
    const ssize_t n = readlink(sim.link.constData(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    if (sim.device == target)
        unlink(sim.link.constData());
}

static int open_control(sim_t &sim)
{
    if (sim.control == "-") {
        sim.controlFd = STDIN_FILENO;
        sim.controlIsStdin = true;
        return 0;
    }
    struct stat st;
    if (lstat(sim.control.constData(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            return error("%s exists and is not a FIFO", sim.control.constData());
        unlink(sim.control.constData());
    }
    if (mkfifo(sim.control.constData(), 0600) < 0)
        return error("cannot make %s: %s", sim.control.constData(), strerror(errno));
    // Opened for writing too, so that a writer closing it never reads as an end of file.
    sim.controlFd = open(sim.control.constData(), O_RDWR | O_NONBLOCK);
    if (sim.controlFd < 0)
        return error("cannot open %s: %s", sim.control.constData(), strerror(errno));
    return 0;
}

// The pseudo-terminal: tornix opens the slave side by its path, the drive answers on the master.
static int open_line(sim_t &sim)
{
    if (openpty(&sim.master, &sim.slave, nullptr, nullptr, nullptr) < 0)
        return error("openpty: %s", strerror(errno));
    // Raw until tornix sets its own line; the open slave keeps the master readable while no
    // one else holds the device.
    termios tios;
    tcgetattr(sim.slave, &tios);
    cfmakeraw(&tios);
    tcsetattr(sim.slave, TCSANOW, &tios);
    sim.device = ttyname(sim.slave);
    fcntl(sim.master, F_SETFL, fcntl(sim.master, F_GETFL) | O_NONBLOCK);
    return 0;
}

static int open_slave(sim_t &sim, bool debug)
{
    const rs485_config_t &rs485 = sim.config.rs485;
    const QByteArray parity = rs485.parity.toLatin1();
    sim.ctx = modbus_new_rtu(sim.device.constData(), rs485.baudRate,
                             parity.isEmpty() ? 'N' : parity.at(0), rs485.dataBits, rs485.stopBits);
    if (!sim.ctx)
        return error("modbus_new_rtu: %s", modbus_strerror(errno));
    modbus_set_debug(sim.ctx, debug);
    if (modbus_set_slave(sim.ctx, rs485.slaveAddress) < 0)
        return error("slave address %d: %s", rs485.slaveAddress, modbus_strerror(errno));
    modbus_set_socket(sim.ctx, sim.master);
    sim.map = modbus_mapping_new(0x10000, 0, 0x10000, 0);
    if (!sim.map)
        return error("modbus_mapping_new: %s", modbus_strerror(errno));
    return 0;
}

static void serve(sim_t &sim)
{
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stopFlag) {
        pollfd fds[2] = {{sim.master, POLLIN, 0}, {sim.controlFd, POLLIN, 0}};
        const int n = poll(fds, sim.controlFd >= 0 ? 2 : 1, TICK_MS);
        move_spindle(sim);
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int length = modbus_receive(sim.ctx, req);
            if (length > 0)
                answer_request(sim, req, length);
            else if (length < 0 && errno != EINTR && sim.verbose)
                say("bad request: %s", modbus_strerror(errno));
        }
        if (sim.controlFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            read_commands(sim);
    }
}

int main(int argc, char *argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    exeName = QStringLiteral("tornix-sim");

    sim_options_t options;
    if (parse_options(argc, argv, options) < 0)
        return 2;

    sim_t sim;
    if (load_config(options.configFile, sim.config, sim.users) < 0)
        return 1;
    sim.verbose = options.verbose;
    sim.spindle.accel = options.accel;
    sim.link = QFile::encodeName(options.linkPath);
    sim.control = QFile::encodeName(options.controlPath);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop_request;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 1;
    if (open_line(sim) < 0 || open_slave(sim, options.debug) < 0)
        goto done;
    for (const QString &assignment : options.sets) {
        if (set_value(sim, assignment) < 0)
            goto done;
    }
    if (!sim.control.isEmpty() && open_control(sim) < 0)
        goto done;
    clock_gettime(CLOCK_MONOTONIC, &sim.spindle.last);
    move_spindle(sim);

    if (!sim.link.isEmpty() && make_link(sim) < 0)
        goto done;
    say("device %s", sim.device.constData());
    if (!sim.link.isEmpty())
        say("link %s", sim.link.constData());
    say("serving slave %d", sim.config.rs485.slaveAddress);

    serve(sim);
    say("closing");
    status = 0;

done:
    if (!sim.link.isEmpty())
        remove_link(sim);
    if (sim.controlFd >= 0 && !sim.controlIsStdin) {
        close(sim.controlFd);
        unlink(sim.control.constData());
    }
    if (sim.map)
        modbus_mapping_free(sim.map);
    // The context only borrowed the master side: no modbus_close, which would reset its line.
    if (sim.ctx)
        modbus_free(sim.ctx);
    if (sim.master >= 0)
        close(sim.master);
    if (sim.slave >= 0)
        close(sim.slave);
    return status;
}
