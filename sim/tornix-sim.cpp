// tornix-sim: a simulated spindle drive, a Modbus RTU slave on a pseudo-terminal that plays the
// drive a tornix configuration describes, with the faults of a real line on demand.
#include "config.h"
#include "globals.h"
#include "load-config.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <modbus.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// In rpm per second: from standstill to 3000 rpm takes one second.
static const double DEFAULT_ACCEL = 3000.0;
// How often the spindle moves while no request comes in, milliseconds.
static const int TICK_MS = 20;
// Later than libmodbus's default response time-out of 0.5 s.
static const int DEFAULT_SLOW_MS = 700;
// Replug delay of an unplug that hits a request; the unplug command names its own.
static const int DEFAULT_REPLUG_MS = 100;
// SLAVE_OR_SERVER_FAILURE, what a drive answers when it cannot do what it was asked.
static const int DEFAULT_EXCEPTION_CODE = 4;
static const int DEFAULT_TRIP_CODE = 1;
// What a disturbed line delivers: an idle line's 0xFF bytes. libmodbus takes the first five as
// a frame from another slave and fails at once; the rest, and the real reply behind them, are
// left in the master's input.
static const uint8_t NOISE[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const int64_t NS_PER_SECOND = 1000000000;

// The faults that hit a request, in the order of their counts; a trip is counted last.
enum fault_kind_t {
    // faultNames and sim_t's counts are indexed by these values, and fault_kind and
    // announce_random run from FAULT_NO_REPLY to just before FAULT_TRIP. A new kind that hits
    // requests has to go between those two, with its name at the same place in faultNames.
    FAULT_NONE,
    FAULT_NO_REPLY,
    FAULT_CRC,
    FAULT_EXCEPTION,
    FAULT_SLOW,
    FAULT_GARBAGE,
    FAULT_UNPLUG,
    FAULT_TRIP,
    FAULT_KINDS
};
static const char *const faultNames[FAULT_KINDS] = {"none", "no-reply", "crc",    "exception",
                                                    "slow", "garbage",  "unplug", "trip"};

// A fault waiting for requests: it hits the next COUNT requests at ADDRESS (any when -1).
struct fault_t {
    int kind = FAULT_NONE;
    int count = 1;
    int address = -1;
    // Here and in code, -1 means not given, since 0 ms is a value of its own; answer_request then
    // puts in the default of the kind.
    int ms = -1;        // slow: how late; unplug: replug delay (0 stays unplugged)
    int code = -1;      // exception code
    bool after = false; // unplug: once the request is answered
};

// Random faults: each request is hit with the probability RATE by a kind drawn by weight.
struct random_t {
    bool on = false;
    // Kept for the announcement; next_random moves state on and leaves this alone.
    uint64_t seed = 0;
    uint64_t state = 0;
    double rate = 0.0;
    int weights[FAULT_KINDS] = {};
    // The sum of weights. It is above 0 whenever on is true, which take_fault needs because it
    // divides by it.
    int total = 0;
};

// The command line as it was given. sets, faults, random and faultParam stay text until main has
// loaded the configuration and made the register map that they refer to.
struct sim_options_t {
    QString configFile;
    QString linkPath;
    QString controlPath;
    double accel = DEFAULT_ACCEL;
    bool verbose = false;
    bool debug = false;
    bool lineTiming = false;
    QStringList sets;
    QStringList faults;
    QString random;
    QString faultParam;
    // 0 for no trip at start; the option itself takes codes from 1.
    int trip = 0;
};

// What the drive holds of tornix's writes, and the spindle that it plays.
struct spindle_t {
    // The raw word as it was written; command_rpm scales it each time it is needed.
    uint16_t speedWord = 0;
    int direction = 0; // 1 forward, -1 reverse, 0 stopped
    double rpm = 0.0;  // signed by direction
    double accel = DEFAULT_ACCEL;
    double reported = 0.0; // the target last announced as reached
    int faultResets = 0;
    // When move_spindle last ran. Its next step covers the time since then.
    timespec last = {0, 0};
};

// A register or coil of the drive, named as --set names it.
struct place_t {
    bool coil = false;
    int address = -1;
};

// One simulated drive with its line, its register map and its faults, passed by reference through
// the program. Descriptors start at -1 and pointers at null, so that the cleanup at the end of
// main can tell what was opened, whichever step of the start failed.
struct sim_t {
    main_config_t config;
    QVector<user_config_t> users;
    modbus_t *ctx = nullptr;
    modbus_mapping_t *map = nullptr;
    int master = -1;
    int slave = -1;
    // modbus_reply writes here, so that a reply can be held, spoilt or dropped before it goes.
    int replyRead = -1;
    int replyWrite = -1;
    QByteArray device;
    QByteArray link;
    QByteArray control;
    int controlFd = -1;
    bool controlIsStdin = false;
    // Bytes after the last newline, held until the rest of their line comes in.
    QByteArray controlBuffer;
    bool verbose = false;
    spindle_t spindle;

    // Line timing: nanoseconds of one character on the configured line, 0 when off.
    int64_t charNs = 0;

    QVector<fault_t> armed;
    random_t random;
    int counts[FAULT_KINDS] = {};
    int64_t requests = 0;
    // One counter for each address from 0 to 0xFFFF, sized in main, so that a 16-bit address out
    // of a request is a valid index.
    QVector<int64_t> requestsAt;

    bool unplugged = false;
    bool replugDue = false;
    // A time to act on only while replugDue is true; unplug fills it in either case.
    timespec replugAt = {0, 0};

    bool tripped = false;
    // The address stays -1 without --fault-param, and trip and fault_reset then write no code to
    // the map.
    place_t faultParam;
};

static volatile sig_atomic_t stopFlag = 0;

// Sets the flag and does nothing more, since little else is allowed in a signal handler. serve and
// the waits in send_reply look at the flag and end.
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

// Returns -1, so that a caller can report a failure and pass it on in one statement.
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
         "\t--fault 'KIND [N] ...'\tarm a fault at start, as the fault command\n"
         "\t\t\t\t(repeatable)\n"
         "\t--random SEED:RATE[:KIND=WEIGHT,...]\n"
         "\t\t\t\trandom faults from the start, as the random command\n"
         "\t--fault-param NAME\tthe register (or coil) that shows a trip's code\n"
         "\t--trip CODE\t\tstart tripped with CODE\n"
         "\t--line-timing\t\thold every reply back by the wire time of its request\n"
         "\t\t\t\tand of itself (below)\n"
         "\t-v, --verbose\t\tprint every request received, one line each\n"
         "\t-d, --debug\t\tlibmodbus frame dump\n"
         "\t-h, --help\t\tprint this help\n"
         "\n"
         "NAME is a user parameter's PinName or group name, or reg:ADDRESS or\n"
         "coil:ADDRESS for any holding register or coil. VALUE is the raw register\n"
         "value (decimal or 0x hexadecimal, 0 to 65535) or, for a coil, 0, 1, TRUE\n"
         "or FALSE. Every number may be decimal or 0x hexadecimal.\n"
         "\n"
         "Commands, one a line, on the control FIFO:\n"
         "\tset NAME=VALUE\t\tas --set (also: set NAME VALUE)\n"
         "\taccel RPM\t\tas --accel\n"
         "\tstatus\t\t\tprint one status line\n"
         "\tfault KIND [N] [at ADDRESS] [ms MS] [code CODE] [after]\n"
         "\t\t\t\tthe next N requests (default 1), or the next N at\n"
         "\t\t\t\tthe register or coil ADDRESS, get the fault KIND;\n"
         "\t\t\t\tfaults armed earlier are served first\n"
         "\tfault clear\t\tdrop every armed fault\n"
         "\tunplug [MS]\t\tpull the line now; plug it in again after MS\n"
         "\t\t\t\tmilliseconds, or at replug\n"
         "\treplug\t\t\tplug the line in again\n"
         "\ttrip [CODE]\t\tthe drive trips with CODE (default 1)\n"
         "\trandom SEED RATE [KIND=WEIGHT...]\n"
         "\t\t\t\thit each request with the probability RATE (0 to 1)\n"
         "\t\t\t\tby a fault KIND drawn by WEIGHT, from the SEED\n"
         "\t\t\t\t(default crc=1 exception=1 garbage=1)\n"
         "\trandom off\t\tno more random faults\n"
         "\tfaults\t\t\tprint the fault counts\n"
         "\trequests [ADDRESS]\tprint the number of requests received (at ADDRESS)\n"
         "\n"
         "Faults, each counted by kind and printed when it happens:\n"
         "\tno-reply\tthe request is dropped unanswered and not done\n"
         "\tcrc\t\tthe request is done, the reply's last CRC byte inverted\n"
         "\texception\tthe request is not done; an exception reply with CODE\n"
         "\t\t\t(default 4; 1 to 255)\n"
         "\tslow\t\tthe request is done and answered MS (default 700) late;\n"
         "\t\t\ta request that comes in first, as a master that gave up\n"
         "\t\t\tsends it, drops the late reply\n"
         "\tgarbage\t\tthe request is done; eight 0xFF bytes go before the reply\n"
         "\tunplug\t\tthe request is not done and the line is pulled while the\n"
         "\t\t\tmaster waits; plugged in again after MS (default 100; 0\n"
         "\t\t\tstays pulled until replug); with after, the request is done\n"
         "\t\t\tand answered first, and the line is pulled once the master\n"
         "\t\t\thas read the reply (20 ms at least), so that the master's\n"
         "\t\t\tnext request fails\n"
         "Pulling the line closes both sides of the pseudo-terminal and removes the\n"
         "link, as a USB adapter that is pulled out: the master's reads and writes\n"
         "fail. Plugging it in opens a new pseudo-terminal and moves the link to it.\n"
         "A trip sets the --fault-param register to CODE (a coil to TRUE), stops\n"
         "the spindle at once (the output speed reads 0) and ignores run commands\n"
         "until a fault reset, which sets the register back to 0.\n"
         "Random faults are any of no-reply, crc, exception, slow, garbage and\n"
         "unplug, with their defaults; armed faults come first.\n"
         "\n"
         "Line timing: a reply goes (R + A) x C / BAUD seconds after its request\n"
         "came in, with R the bytes of the request, A those of the reply, C the\n"
         "bits of one character (1 start bit, DataBits, 1 parity bit when Parity is\n"
         "E or O, StopBits) and BAUD the BaudRate of CONFIGFILE; a slow reply comes\n"
         "its MS after that. Nothing else is added: no gap between characters and\n"
         "no turnaround time. Without it a reply goes as soon as it is made.\n"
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
         "\tbad request: TEXT; a request line only for a request that was done\n"
         "\tfault KIND 0xFUNCTION 0xADDR (count N): a request hit, after its -v line\n"
         "\tfault unplug (count N): the unplug command; fault trip CODE (count N)\n"
         "\tslow reply sent | slow reply dropped\n"
         "\treplug device PATH, trip cleared\n"
         "\tarmed KIND N [at 0xADDR] [ms MS] [code CODE] [after], armed nothing,\n"
         "\trandom seed SEED rate RATE KIND=WEIGHT..., random off\n"
         "\tfaults requests=N no-reply=N crc=N exception=N slow=N garbage=N\n"
         "\tunplug=N trip=N: on the faults command and before closing\n"
         "\trequests N, requests at 0xADDR N: every request received, hit or not\n"
         "\tclosing: at exit (SIGTERM, SIGINT or SIGHUP)\n"
         "\nIts own errors go to standard error, each beginning with 'tornix-sim: ';\n"
         "those of the configuration are worded as tornix words them.\n"
         "Exit status: 0 after a stop, 1 when it cannot start, 2 for wrong keys.");
}

// Decimal, or hexadecimal after 0x, as in the configuration.
static int parse_number(const QString &text, int &number)
{
    // The prefix alone chooses the base, and hex_to_int gets the text with the prefix still on it.
    // A leading 0 does not mean octal: 010 is ten.
    bool ok = false;
    if (text.startsWith("0x", Qt::CaseInsensitive))
        number = hex_to_int(text, &ok);
    else
        number = text.toInt(&ok, 10);
    return ok ? 0 : -1;
}

// The number is stored before its range is checked, so after -1 it may hold the value that was
// refused; use it only after 0.
static int parse_in_range(const QString &text, int low, int high, int &number)
{
    if (parse_number(text.trimmed(), number) < 0 || number < low || number > high)
        return -1;
    return 0;
}

// Options without a letter are numbered from 256, above the character codes, so that they cannot
// clash with the short keys in the switch.
enum { OPT_FAULT = 256, OPT_RANDOM, OPT_FAULT_PARAM, OPT_TRIP, OPT_LINE_TIMING };

// Fills in options and returns 0, or -1 after a message, which main turns into exit status 2. -h
// prints the help and exits from here. Just one argument, the configuration file, may remain once
// the options are taken.
static int parse_options(int argc, char *argv[], sim_options_t &options)
{
    static const struct option longOptions[] = {
        {"link", required_argument, nullptr, 'l'},
        {"accel", required_argument, nullptr, 'a'},
        {"set", required_argument, nullptr, 's'},
        {"control", required_argument, nullptr, 'c'},
        {"fault", required_argument, nullptr, OPT_FAULT},
        {"random", required_argument, nullptr, OPT_RANDOM},
        {"fault-param", required_argument, nullptr, OPT_FAULT_PARAM},
        {"trip", required_argument, nullptr, OPT_TRIP},
        {"line-timing", no_argument, nullptr, OPT_LINE_TIMING},
        {"verbose", no_argument, nullptr, 'v'},
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int key;
    while ((key = getopt_long(argc, argv, "l:a:s:c:vdh", longOptions, nullptr)) != -1) {
        switch (key) {
        case 'l':
            options.linkPath = QString::fromLocal8Bit(optarg);
            break;
        case 'a': {
            bool ok = false;
            options.accel = QString::fromLocal8Bit(optarg).toDouble(&ok);
            // Written as a negation so that a NaN is refused too: NaN >= 0.0 is false, where a
            // test for accel < 0.0 would let it pass.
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
        case OPT_FAULT:
            options.faults.append(QString::fromLocal8Bit(optarg));
            break;
        case OPT_RANDOM:
            options.random = QString::fromLocal8Bit(optarg);
            break;
        case OPT_FAULT_PARAM:
            options.faultParam = QString::fromLocal8Bit(optarg);
            break;
        case OPT_TRIP:
            if (parse_in_range(QString::fromLocal8Bit(optarg), 1, 0xFFFF, options.trip) < 0)
                return error("a trip code from 1 to 65535 expected: %s", optarg);
            break;
        case OPT_LINE_TIMING:
            options.lineTiming = true;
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

// Function codes 0x05 and 0x0F write coils, so a configuration with either runs the drive by its
// coils, and with another code by the command word. register_written and coil_written both ask
// this, so that only one of the two ways sets the direction.
static bool coil_mode(const control_config_t &control)
{
    return control.functionCode == 0x05 || control.functionCode == 0x0F;
}

static double monotonic_seconds(const timespec &ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The monotonic clock does not jump when the system time is set, so neither the ramp nor a pending
// replug or reply does. send_reply sleeps on the same clock and depends on that.
static timespec now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Carries whole seconds over, so that tv_nsec stays below one second: 900000000 plus 200000000
// gives one second more and 100000000. ns must not be negative.
static timespec add_ns(timespec ts, int64_t ns)
{
    ns += ts.tv_nsec;
    ts.tv_sec += static_cast<time_t>(ns / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
    return ts;
}

// Milliseconds from now until TS, rounded up, 0 when past.
static int ms_until(const timespec &ts)
{
    // Rounding up matters to poll: 0.4 ms left gives 1, where rounding down would give 0 and make
    // the caller spin until the time is reached.
    const double left = monotonic_seconds(ts) - monotonic_seconds(now());
    return left > 0.0 ? static_cast<int>(std::ceil(left * 1000.0)) : 0;
}

// The speed that the stored word commands, without a direction. The word is made a double first,
// so the division keeps its fraction: word 1001 with Divider 1 and Multiplier 2 gives 500.5.
static double command_rpm(const sim_t &sim)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    return static_cast<double>(sim.spindle.speedWord) * rpmIn.divider / rpmIn.multiplier;
}

// Signed: a command of 1500 rpm gives 1500 forward, -1500 in reverse and 0 when stopped, whatever
// the speed word holds.
static double target_rpm(const sim_t &sim)
{
    return sim.spindle.direction * command_rpm(sim);
}

// The output speed register as tornix scales it back: the magnitude, in 16 bits.
static uint16_t output_word(const sim_t &sim)
{
    // With Divider 1 and Multiplier 10, -1500 rpm becomes 150. The limit is tested before the
    // cast, because a double too large for uint16_t has no defined result there.
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    const double word = std::round(std::fabs(sim.spindle.rpm) * rpmOut.divider / rpmOut.multiplier);
    if (word >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(word);
}

// Advances the spindle toward its present target by the time since the last call. Call it before
// changing anything that the ramp depends on, so that the time already passed is spent under the
// old values. At 3000 rpm per second a tick of 20 ms moves 60 rpm: on the way from 0 to 1000 rpm,
// 16 steps reach 960, and the last 40 are less than one step, so the target is set exactly.
static void move_spindle(sim_t &sim)
{
    spindle_t &s = sim.spindle;
    const timespec t = now();
    const double dt = monotonic_seconds(t) - monotonic_seconds(s.last);
    s.last = t;

    const double target = target_rpm(sim);
    const double step = s.accel * dt;
    if (s.accel <= 0.0 || std::fabs(target - s.rpm) <= step)
        s.rpm = target;
    else
        s.rpm += target > s.rpm ? step : -step;

    // The exact comparison works because the branch above assigns the target itself. reported
    // keeps the line from being printed on every tick; a ramp that turns back to the last
    // announced speed before reaching another prints nothing.
    if (s.rpm == target && target != s.reported) {
        s.reported = target;
        say("speed reached %.0f rpm", target);
    }
    // Written on every call, so a value that --set or a master puts into this register lasts only
    // until the next move.
    sim.map->tab_registers[sim.config.rpmOut.address] = output_word(sim);
}

static const char *direction_text(int direction)
{
    return direction > 0 ? "forward" : direction < 0 ? "reverse" : "stop";
}

// A repeated command prints nothing. The speed does not jump here: a new direction changes the
// sign of target_rpm, and move_spindle ramps down through 0 and up again.
static void set_direction(sim_t &sim, int direction)
{
    if (direction == sim.spindle.direction)
        return;
    sim.spindle.direction = direction;
    say("run %s", direction_text(direction));
}

// Writes the map alone, past register_written and coil_written, so the value is seen by reads but
// does not by itself command the spindle. The address must be from 0 to 0xFFFF.
static void put_value(sim_t &sim, const place_t &place, uint16_t value)
{
    if (place.coil)
        sim.map->tab_bits[place.address] = value != 0;
    else
        sim.map->tab_registers[place.address] = value;
}

// The drive trips: the spindle coasts to a stop at once and run commands wait for a reset.
static void trip(sim_t &sim, int code)
{
    // Direction, rpm and reported all go to 0, so that the next move finds its target reached and
    // already announced. The speed word stays, and the first run command after a reset uses it
    // again. A trip during a trip overwrites the code and is counted once more.
    move_spindle(sim);
    sim.tripped = true;
    if (sim.faultParam.address >= 0)
        put_value(sim, sim.faultParam, static_cast<uint16_t>(code));
    sim.counts[FAULT_TRIP]++;
    say("fault trip %d (count %d)", code, sim.counts[FAULT_TRIP]);
    set_direction(sim, 0);
    sim.spindle.rpm = 0.0;
    sim.spindle.reported = 0.0;
    sim.map->tab_registers[sim.config.rpmOut.address] = output_word(sim);
}

static void fault_reset(sim_t &sim)
{
    // Every reset is counted, tripped or not. The direction stays 0 when a trip is cleared, so the
    // drive stands still until a run command comes.
    sim.spindle.faultResets++;
    say("fault reset %d", sim.spindle.faultResets);
    if (!sim.tripped)
        return;
    sim.tripped = false;
    if (sim.faultParam.address >= 0)
        put_value(sim, sim.faultParam, 0);
    say("trip cleared");
}

// A register that tornix wrote: the speed word, or the command word.
static void register_written(sim_t &sim, int address, uint16_t value)
{
    // modbus_reply has already put the word into the map; what is left is its effect on the
    // spindle. A speed word equal to the last one is passed over, so a master that keeps writing
    // the same speed prints one line.
    const control_config_t &control = sim.config.control;
    if (address == sim.config.rpmIn.address && value != sim.spindle.speedWord) {
        sim.spindle.speedWord = value;
        say("command %.0f rpm", command_rpm(sim));
    }
    if (coil_mode(control) || address != control.address)
        return;
    // A run word that comes during a trip has no effect later either. The reset is tested after
    // this block, so a word that clears a trip cannot start the spindle as well.
    if (!sim.tripped) {
        if (value == control.runForwardValue)
            set_direction(sim, 1);
        else if (value == control.runReverseValue)
            set_direction(sim, -1);
        else if (value == control.stopValue)
            set_direction(sim, 0);
    }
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
        // modbus_reply stored the TRUE; from here on the coil reads FALSE again.
        sim.map->tab_bits[address] = 0;
    }
    if (!sim.tripped && (address == control.runCoil || address == control.directionCoil)) {
        // Both coils come from the map and not from value, since modbus_reply has stored all coils
        // of the request by now. When one request sets run and direction to TRUE, the first of
        // them already gives -1 and the second changes nothing, so the spindle is not sent forward
        // in between.
        const bool run = sim.map->tab_bits[control.runCoil] != 0;
        const bool reverse = sim.map->tab_bits[control.directionCoil] != 0;
        set_direction(sim, run ? (reverse ? -1 : 1) : 0);
    }
}

// Modbus sends the high byte first: 0x12 0x34 gives 0x1234. Both bytes must be there; the callers
// check the length.
static uint16_t word_at(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

static const char *bool_text(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// Finds the names from no-reply to unplug. none and trip give FAULT_NONE like an unknown name,
// which the callers refuse, so a trip can be neither armed nor drawn at random.
static int fault_kind(const QString &name)
{
    for (int kind = FAULT_NO_REPLY; kind < FAULT_TRIP; kind++) {
        if (name == QLatin1String(faultNames[kind]))
            return kind;
    }
    return FAULT_NONE;
}

// KIND [N] [at ADDRESS] [ms MS] [code CODE] [after]: the words after "fault".
static int parse_fault(const QString &text, fault_t &fault)
{
    // An example: crc 3 at 0x10 gives the kind FAULT_CRC, count 3 and address 16, and leaves ms
    // and code at -1. On -1 the fault may be half filled, and the callers drop it.
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || (fault.kind = fault_kind(words[0])) == FAULT_NONE)
        return error("a fault no-reply, crc, exception, slow, garbage or unplug expected: %s",
                     qPrintable(text));
    int i = 1;
    // A word that begins with a digit is the count. -1 does not, so it falls through to the loop
    // below, which knows no such word and refuses it.
    if (i < words.size() && words[i][0].isDigit()) {
        if (parse_in_range(words[i], 1, 1000000000, fault.count) < 0)
            return error("a count from 1 expected: %s", qPrintable(text));
        i++;
    }
    while (i < words.size()) {
        const QString &word = words[i++];
        // after takes no value, so it is dealt with before the next word is fetched. For another
        // kind it goes on like an unknown word.
        if (word == "after" && fault.kind == FAULT_UNPLUG) {
            fault.after = true;
            continue;
        }
        // A missing value becomes an empty string, which parse_in_range refuses. ok starts at -1,
        // so a word that matches no branch, or a code for a kind other than exception, ends in the
        // same error.
        const QString value = i < words.size() ? words[i++] : QString();
        int ok = -1;
        if (word == "at")
            ok = parse_in_range(value, 0, 0xFFFF, fault.address);
        else if (word == "ms")
            ok = parse_in_range(value, 0, 600000, fault.ms);
        else if (word == "code" && fault.kind == FAULT_EXCEPTION)
            ok = parse_in_range(value, 1, 255, fault.code);
        if (ok < 0)
            return error("at ADDRESS, ms MS, code CODE or after expected: %s", qPrintable(text));
    }
    return 0;
}

// Goes to the end of the list, and take_fault searches from the front, so faults that want the
// same request are served in the order in which they were armed.
static void arm_fault(sim_t &sim, const fault_t &fault)
{
    sim.armed.append(fault);
    QByteArray extra;
    if (fault.address >= 0)
        extra += " at 0x" + QByteArray::number(fault.address, 16).toUpper().rightJustified(4, '0');
    if (fault.ms >= 0)
        extra += " ms " + QByteArray::number(fault.ms);
    if (fault.code >= 0)
        extra += " code " + QByteArray::number(fault.code);
    if (fault.after)
        extra += " after";
    say("armed %s %d%s", faultNames[fault.kind], fault.count, extra.constData());
}

static uint64_t next_random(random_t &random)
{
    // splitmix64: the same seed gives the same faults on the same requests.
    uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// SEED RATE [KIND=WEIGHT...], the words after "random".
static int parse_random(const QStringList &words, random_t &random)
{
    // Built up in a local and copied over at the end, so a command with an error leaves the random
    // faults that are running, and their place in the sequence, as they were. A good command
    // starts again from its seed.
    random_t r;
    bool ok = false;
    if (words.size() < 2)
        return error("random SEED RATE [KIND=WEIGHT...] expected");
    // Base 0 goes by the C prefixes, unlike parse_number: 0x10 is 16 and 010 is 8.
    r.seed = words[0].toULongLong(&ok, 0);
    if (!ok)
        return error("a seed expected: %s", qPrintable(words[0]));
    r.rate = words[1].toDouble(&ok);
    if (!ok || !(r.rate >= 0.0 && r.rate <= 1.0))
        return error("a rate from 0 to 1 expected: %s", qPrintable(words[1]));
    // These weights stand in only when no KIND=WEIGHT is given at all; naming a single kind leaves
    // the others at 0.
    if (words.size() == 2) {
        r.weights[FAULT_CRC] = r.weights[FAULT_EXCEPTION] = r.weights[FAULT_GARBAGE] = 1;
    }
    for (int i = 2; i < words.size(); i++) {
        const int kind = fault_kind(words[i].section('=', 0, 0));
        int weight = 0;
        if (kind == FAULT_NONE || !words[i].contains('=') ||
            parse_in_range(words[i].section('=', 1), 0, 1000000, weight) < 0)
            return error("KIND=WEIGHT expected: %s", qPrintable(words[i]));
        r.weights[kind] = weight;
    }
    // Six kinds of at most 1000000 each add up to 6000000, well within an int.
    for (int kind = 0; kind < FAULT_KINDS; kind++)
        r.total += r.weights[kind];
    if (r.total == 0)
        return error("every weight is 0");
    r.on = true;
    r.state = r.seed;
    random = r;
    return 0;
}

static void announce_random(const sim_t &sim)
{
    const random_t &r = sim.random;
    QByteArray kinds;
    for (int kind = FAULT_NO_REPLY; kind < FAULT_TRIP; kind++) {
        if (r.weights[kind] > 0)
            kinds += QByteArray(" ") + faultNames[kind] + "=" + QByteArray::number(r.weights[kind]);
    }
    say("random seed %llu rate %g%s", static_cast<unsigned long long>(r.seed), r.rate,
        kinds.constData());
}

// The fault that this request gets: the first armed one that wants it, else maybe a random one.
static fault_t take_fault(sim_t &sim, int address)
{
    // A fault with an address waits until a request starts there; a multiple write that starts
    // lower and runs across the address does not match. A request served from this list draws no
    // random number, so the random sequence stands still for it.
    for (int i = 0; i < sim.armed.size(); i++) {
        fault_t &armed = sim.armed[i];
        if (armed.address >= 0 && armed.address != address)
            continue;
        // Copied before the count goes down, because armed refers into the list and is no longer
        // valid once the entry is removed.
        const fault_t fault = armed;
        if (--armed.count == 0)
            sim.armed.remove(i);
        return fault;
    }
    fault_t fault;
    random_t &r = sim.random;
    // The top 53 bits, scaled by 2 to the power of -53, give a number from 0 up to but not
    // including 1. So a rate of 0 hits nothing, and a rate of 1 hits every request that gets this
    // far.
    if (!r.on || static_cast<double>(next_random(r) >> 11) * 0x1.0p-53 >= r.rate)
        return fault;
    // A second number is drawn only for a hit. With crc, exception and garbage at weight 1 the
    // total is 3: a pick of 1 is not below the weight of crc, drops to 0 and lands on exception.
    int pick = static_cast<int>(next_random(r) % static_cast<uint64_t>(r.total));
    for (int kind = 0; kind < FAULT_KINDS; kind++) {
        if (pick < r.weights[kind]) {
            fault.kind = kind;
            break;
        }
        pick -= r.weights[kind];
    }
    return fault;
}

// The mask is for a request too short to hold an address: its -1 is printed as 0xFFFF.
static void note_fault(sim_t &sim, int kind, int function, int address)
{
    sim.counts[kind]++;
    say("fault %s 0x%02X 0x%04X (count %d)", faultNames[kind], function, address & 0xFFFF,
        sim.counts[kind]);
}

// Replaces an old link in one step, so that tornix never finds a half-made one.
static int make_link(sim_t &sim)
{
    // A symlink at the path is replaced, wherever it points; a file of another kind is refused and
    // left alone. The process number in the temporary name keeps two simulators with the same link
    // apart, and as the name only extends the link's own, both lie in one directory, where rename
    // can swap them.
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
    // Another simulator may have moved the link to its own device in the meantime, and comparing
    // the target leaves that link in place. readlink adds no closing zero, hence the byte kept
    // free for it.
    char target[4096];
    const ssize_t n = readlink(sim.link.constData(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    if (sim.device == target)
        unlink(sim.link.constData());
}

// The pseudo-terminal: tornix opens the slave side by its path, the drive answers on the master.
static int open_line(sim_t &sim)
{
    // Runs at start and again at every replug. The device path can be another one each time, so
    // the link has to be made again afterwards.
    if (openpty(&sim.master, &sim.slave, nullptr, nullptr, nullptr) < 0)
        return error("openpty: %s", strerror(errno));
    // Raw until tornix sets its own line; the open slave keeps the master readable while no
    // one else holds the device.
    termios tios;
    tcgetattr(sim.slave, &tios);
    cfmakeraw(&tios);
    tcsetattr(sim.slave, TCSANOW, &tios);
    sim.device = ttyname(sim.slave);
    // Without O_NONBLOCK a master that stops reading could block write_line for good; with it a
    // full buffer shows as EAGAIN, and the wait has a limit.
    fcntl(sim.master, F_SETFL, fcntl(sim.master, F_GETFL) | O_NONBLOCK);
    fcntl(sim.master, F_SETFD, FD_CLOEXEC);
    fcntl(sim.slave, F_SETFD, FD_CLOEXEC);
    return 0;
}

// Marks both sides as closed, so that main can call it again at exit when an unplug has closed
// them before, and so that write_line stops.
static void close_line(sim_t &sim)
{
    if (sim.master >= 0)
        close(sim.master);
    if (sim.slave >= 0)
        close(sim.slave);
    sim.master = sim.slave = -1;
}

// The adapter is pulled out: both sides close, so a master that holds the device fails, and
// the device name goes. REPLUG_MS 0 waits for the replug command.
static void unplug(sim_t &sim, int replugMs)
{
    // With the link gone first, a master that loses its device finds no name to open it by again
    // until the replug.
    if (!sim.link.isEmpty())
        remove_link(sim);
    close_line(sim);
    // The context must not hold on to a closed descriptor: the system may give the same number to
    // the next file that is opened.
    modbus_set_socket(sim.ctx, -1);
    sim.unplugged = true;
    sim.replugDue = replugMs > 0;
    // The cast comes before the multiplication: the longest delay, 600000 ms, is 600000000000 ns,
    // far beyond an int.
    sim.replugAt = add_ns(now(), static_cast<int64_t>(replugMs) * 1000000);
}

static int replug(sim_t &sim)
{
    // The context keeps its slave address and settings and just gets the new descriptor. The link
    // comes after that, so a master that waits for it opens a line that is ready to be served.
    if (open_line(sim) < 0)
        return -1;
    modbus_set_socket(sim.ctx, sim.master);
    sim.unplugged = false;
    sim.replugDue = false;
    if (!sim.link.isEmpty() && make_link(sim) < 0)
        return -1;
    say("replug device %s", sim.device.constData());
    return 0;
}

// The Modbus CRC, low byte first on the line.
static void append_crc(uint8_t *frame, int length)
{
    // Writes two bytes beyond length, so the caller's buffer needs room for them. An example: 01
    // 03 00 00 00 0A gets C5 CD. Each byte is folded in at the low end and shifted out bit by bit,
    // and 0xA001 is folded in for each 1 that drops out.
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; i++) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
}

// What modbus_reply would have sent, caught on the reply pipe. Its length, 0 for none.
static int capture_reply(sim_t &sim, const uint8_t *req, int length, uint8_t *reply, int size)
{
    // modbus_reply writes to whatever descriptor the context holds, so the pipe takes the place of
    // the line for this one call. The same call carries the request out on sim.map, so the map
    // already holds the written values when this returns. The read end does not block: with no
    // reply in the pipe, read fails at once and the result is 0.
    modbus_set_socket(sim.ctx, sim.replyWrite);
    if (modbus_reply(sim.ctx, req, length, sim.map) < 0)
        error("reply failed: %s", modbus_strerror(errno));
    // Must be put back before serve calls modbus_receive, which reads from the same descriptor.
    modbus_set_socket(sim.ctx, sim.master);
    const ssize_t n = read(sim.replyRead, reply, static_cast<size_t>(size));
    return n > 0 ? static_cast<int>(n) : 0;
}

// write may take only part of the bytes, so done moves on until all are out. A full buffer gets up
// to 100 ms to make room each time; after that, or on another error, the rest of the reply is
// given up with a message and the simulator goes on.
static void write_line(sim_t &sim, const uint8_t *bytes, int length)
{
    int done = 0;
    while (done < length && sim.master >= 0) {
        const ssize_t n = write(sim.master, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd fd = {sim.master, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&fd, 1, 100) > 0)
            continue;
        error("reply lost: %s", strerror(errno));
        return;
    }
}

// 0 while line timing is off. At 9600 baud and 10 bits a character takes 1041666 ns, so a request
// of 8 bytes and a reply of 7 need 15 x 1041666 = 15624990 ns, about 15.6 ms.
static int64_t wire_ns(const sim_t &sim, int bytes)
{
    return sim.charNs * bytes;
}

// The reply goes when the line would have carried the request and the reply; a slow one
// LATE_MS after that, unless the master speaks first.
static void send_reply(sim_t &sim, const uint8_t *reply, int length, int requestLength,
                       const timespec &received, int lateMs)
{
    // Counted from the arrival of the request, so the time spent on making the reply is part of
    // the delay and not added to it. Noise before a reply counts in its length.
    const timespec due = add_ns(received, wire_ns(sim, requestLength + length) +
                                              static_cast<int64_t>(lateMs) * 1000000);
    if (lateMs > 0) {
        pollfd fd = {sim.master, POLLIN, 0};
        int n;
        // Input before the due time ends the wait with n above 0. It is not read here, so serve
        // finds the new request on its next pass. After a signal the wait goes on for the time
        // that is left, unless the signal asked for a stop.
        while ((n = poll(&fd, 1, ms_until(due))) < 0 && errno == EINTR && !stopFlag) {
        }
        if (n != 0) {
            say("slow reply dropped");
            return;
        }
    } else {
        // The time is absolute, so a sleep that a signal breaks off goes on to the same moment,
        // and one already past returns at once. clock_nanosleep returns its error and does not set
        // errno.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR &&
               !stopFlag) {
        }
    }
    write_line(sim, reply, length);
    if (lateMs > 0)
        say("slow reply sent");
}

// Until the master has read all that the drive sent, for a second at most: a line pulled out
// sooner would take the rest with it. The kernel hands written bytes on to the reading side a
// little later, so an empty queue counts only after a first pause.
static void wait_drained(const sim_t &sim)
{
    const timespec first = {0, 20000000};
    const timespec pause = {0, 1000000};
    nanosleep(&first, nullptr);
    // The count is asked for on the slave side, whose input queue holds what the master has yet to
    // read. An error ends the wait like an empty queue.
    for (int i = 0; i < 1000; i++) {
        int queued = 0;
        if (ioctl(sim.slave, FIONREAD, &queued) < 0 || queued == 0)
            return;
        nanosleep(&pause, nullptr);
    }
}

// What the drive did with a request that it carried out, for -v.
static void request_done(sim_t &sim, const uint8_t *req, int length, int function, int address,
                         int count)
{
    // count is the word at offset 4 of the request, and the function decides what it means: a
    // number of registers or coils for reads and multiple writes, but the value itself for 0x06
    // and 0x05. The writes have to be followed up here with verbose off as well, since this is
    // what moves the spindle.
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
        // A single coil is written with 0xFF00 for TRUE, so a test for nonzero would accept more
        // than Modbus allows.
        const bool value = count == 0xFF00;
        if (sim.verbose)
            say("write coil 0x%04X = %s", address, bool_text(value));
        coil_written(sim, address, value);
        break;
    }
    case 0x10:
        // The data begins at offset 7, behind the byte count at 6. The tests keep both bytes of a
        // word inside the frame when count claims more than was sent, and the address inside the
        // map.
        for (int i = 0; i < count && 7 + 2 * i + 1 < length && address + i <= 0xFFFF; i++) {
            const uint16_t value = word_at(req + 7 + 2 * i);
            if (sim.verbose)
                say("write registers 0x%04X = 0x%04X (%u)", address + i, value, value);
            register_written(sim, address + i, value);
        }
        break;
    case 0x0F:
        for (int i = 0; i < count && 7 + i / 8 < length && address + i <= 0xFFFF; i++) {
            // Coils are packed eight to a byte, the lowest bit first: i = 10 is bit 2 of req[8].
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

// The one place where a request is answered. The frame is whole and for this slave: the
// address byte, the function code, then its data.
static void answer_request(sim_t &sim, const uint8_t *req, int length)
{
    // Taken before anything else, as the due time of the reply counts from here.
    const timespec received = now();
    const int function = req[1];
    // A frame too short to hold an address gets -1. It is counted in the total but under no
    // address, and an armed fault that names an address passes it by.
    const int address = length >= 4 ? word_at(req + 2) : -1;
    const int count = length >= 6 ? word_at(req + 4) : 0;

    sim.requests++;
    if (address >= 0)
        sim.requestsAt[address]++;
    const fault_t fault = take_fault(sim, address);

    // Faults of requests that the drive never carries out.
    switch (fault.kind) {
    case FAULT_NO_REPLY:
        note_fault(sim, fault.kind, function, address);
        return;
    case FAULT_UNPLUG:
        // With after, the request takes the ordinary way below, and the line is pulled at the very
        // end.
        if (fault.after)
            break;
        note_fault(sim, fault.kind, function, address);
        unplug(sim, fault.ms >= 0 ? fault.ms : DEFAULT_REPLUG_MS);
        return;
    case FAULT_EXCEPTION: {
        // Slave address, function with its top bit set (0x03 becomes 0x83) and code; append_crc
        // fills the last two bytes.
        uint8_t reply[5] = {
            req[0], static_cast<uint8_t>(function | 0x80),
            static_cast<uint8_t>(fault.code > 0 ? fault.code : DEFAULT_EXCEPTION_CODE)};
        append_crc(reply, 3);
        note_fault(sim, fault.kind, function, address);
        send_reply(sim, reply, sizeof reply, length, received, 0);
        return;
    }
    }

    // The reply is captured behind a gap as long as NOISE, so that garbage can go in front of it
    // by moving start back, without moving the reply.
    uint8_t reply[sizeof NOISE + MODBUS_RTU_MAX_ADU_LENGTH];
    // Has to come before the request is carried out: a read of the output speed then gets the
    // value of this moment, and the time up to now is ramped under the old command, not the new
    // one.
    move_spindle(sim);
    int n = capture_reply(sim, req, length, reply + sizeof NOISE, MODBUS_RTU_MAX_ADU_LENGTH);
    request_done(sim, req, length, function, address, count);
    uint8_t *start = reply + sizeof NOISE;
    switch (fault.kind) {
    case FAULT_CRC:
        // With one byte of the CRC inverted the check is sure to fail, while the data before it
        // stays right.
        if (n > 0)
            start[n - 1] ^= 0xFF;
        break;
    case FAULT_GARBAGE:
        start = reply;
        memcpy(start, NOISE, sizeof NOISE);
        n += static_cast<int>(sizeof NOISE);
        break;
    }
    // An unplug is noted further down, when the line is about to be pulled.
    if (fault.kind != FAULT_NONE && fault.kind != FAULT_UNPLUG)
        note_fault(sim, fault.kind, function, address);
    // A request that brought no reply sends nothing, except for garbage, where the eight noise
    // bytes go out alone.
    if (n > 0)
        send_reply(sim, start, n, length, received,
                   fault.kind == FAULT_SLOW ? (fault.ms >= 0 ? fault.ms : DEFAULT_SLOW_MS) : 0);
    // Pulled out once the master has read its answer: its next request fails.
    if (fault.kind == FAULT_UNPLUG) {
        wait_drained(sim);
        note_fault(sim, fault.kind, function, address);
        unplug(sim, fault.ms >= 0 ? fault.ms : DEFAULT_REPLUG_MS);
    }
}

static int parse_word(const QString &text, uint16_t &value)
{
    // TRUE and FALSE are taken for a register as well and give 1 and 0. Other text must be a
    // number that fits in 16 bits, or value is left as it was.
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

// A user parameter by PinName or group name, reg:ADDRESS or coil:ADDRESS.
static int find_place(const sim_t &sim, const QString &name, place_t &place, const QString &whole)
{
    // The prefixes are looked at first, so a parameter whose own name begins with reg: or coil:
    // cannot be reached by it. whole is the complete text of the user, used in the message about a
    // bad address.
    if (name.startsWith("reg:") || name.startsWith("coil:")) {
        place.coil = name.startsWith("coil:");
        if (parse_number(name.mid(name.indexOf(':') + 1), place.address) < 0 || place.address < 0 ||
            place.address > 0xFFFF)
            return error("an address from 0 to 0xFFFF expected: %s", qPrintable(whole));
        return 0;
    }
    // The first parameter whose pin name or group name matches is taken, so a group name shared by
    // several leads to the first of them. Function code 0x01 marks a coil; with another code the
    // address is that of a holding register.
    for (const user_config_t &user : sim.users) {
        if (user.pinName == name || user.groupName == name) {
            place.coil = user.functionCode == 0x01;
            place.address = user.address;
            return 0;
        }
    }
    return error("no such parameter: %s", qPrintable(name));
}

// NAME=VALUE for a user parameter, reg:ADDRESS or coil:ADDRESS.
static int set_value(sim_t &sim, const QString &assignment)
{
    // Split at the first equals sign. Name and value are both checked before put_value runs, so an
    // assignment with an error leaves the map untouched.
    const int equals = assignment.indexOf('=');
    if (equals < 0)
        return error("NAME=VALUE expected: %s", qPrintable(assignment));
    const QString name = assignment.left(equals).trimmed();
    uint16_t value = 0;
    if (parse_word(assignment.mid(equals + 1), value) < 0)
        return error("a value from 0 to 65535 expected: %s", qPrintable(assignment));
    place_t place;
    if (find_place(sim, name, place, assignment) < 0)
        return -1;
    put_value(sim, place, value);
    say("set %s = %u", qPrintable(name), place.coil ? (value != 0 ? 1u : 0u) : value);
    return 0;
}

static void print_status(sim_t &sim)
{
    // Brings the ramp up to this moment, so that the printed rpm is not that of the last tick.
    move_spindle(sim);
    say("status run=%s command=%.0f rpm=%.0f speed-word=0x%04X fault-resets=%d",
        direction_text(sim.spindle.direction), command_rpm(sim), sim.spindle.rpm,
        sim.spindle.speedWord, sim.spindle.faultResets);
}

static void print_faults(const sim_t &sim)
{
    QByteArray counts;
    for (int kind = FAULT_NO_REPLY; kind < FAULT_KINDS; kind++)
        counts += QByteArray(" ") + faultNames[kind] + "=" + QByteArray::number(sim.counts[kind]);
    say("faults requests=%lld%s", static_cast<long long>(sim.requests), counts.constData());
}

// Runs one line from the control input. A line that makes no sense is reported on standard error
// and the simulator goes on; the result of set_value or replug is not looked at, since both have
// printed their own message by then.
static void run_command(sim_t &sim, const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    const QString word = text.section(' ', 0, 0);
    const QString rest = text.section(' ', 1).trimmed();
    const QStringList args = rest.split(' ', Qt::SkipEmptyParts);
    if (word == "set") {
        QString assignment = rest;
        // The form without an equals sign is rewritten: load 5 becomes load=5. With no value at
        // all the text after the sign is empty, and set_value refuses it.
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
        // The time up to now is ramped at the old acceleration before the new one takes over.
        move_spindle(sim);
        sim.spindle.accel = accel;
        say("accel %g", accel);
    } else if (word == "status") {
        print_status(sim);
    } else if (word == "fault" && rest == "clear") {
        // clear has its own branch ahead of the general one, which would take it for a kind and
        // refuse it. random off comes before random for the same reason.
        sim.armed.clear();
        say("armed nothing");
    } else if (word == "fault") {
        fault_t fault;
        if (parse_fault(rest, fault) == 0)
            arm_fault(sim, fault);
    } else if (word == "unplug") {
        // Stays 0 when no time is given, and unplug then waits for the replug command.
        int ms = 0;
        if (args.size() > 1 || (args.size() == 1 && parse_in_range(args[0], 0, 600000, ms) < 0))
            error("unplug [MS] expected: %s", qPrintable(text));
        else if (sim.unplugged)
            error("the line is unplugged already");
        else {
            sim.counts[FAULT_UNPLUG]++;
            say("fault unplug (count %d)", sim.counts[FAULT_UNPLUG]);
            unplug(sim, ms);
        }
    } else if (word == "replug") {
        // Refused while the line is in, because open_line would overwrite the two open
        // descriptors.
        if (!sim.unplugged)
            error("the line is plugged in already");
        else
            replug(sim);
    } else if (word == "trip") {
        int code = DEFAULT_TRIP_CODE;
        if (args.size() > 1 || (args.size() == 1 && parse_in_range(args[0], 1, 0xFFFF, code) < 0))
            error("a trip code from 1 to 65535 expected: %s", qPrintable(rest));
        else
            trip(sim, code);
    } else if (word == "random" && rest == "off") {
        sim.random.on = false;
        say("random off");
    } else if (word == "random") {
        if (parse_random(args, sim.random) == 0)
            announce_random(sim);
    } else if (word == "faults") {
        print_faults(sim);
    } else if (word == "requests") {
        int address = -1;
        if (args.size() > 1 ||
            (args.size() == 1 && parse_in_range(args[0], 0, 0xFFFF, address) < 0))
            error("an address from 0 to 0xFFFF expected: %s", qPrintable(rest));
        else if (address < 0)
            say("requests %lld", static_cast<long long>(sim.requests));
        else
            say("requests at 0x%04X %lld", address,
                static_cast<long long>(sim.requestsAt[address]));
    } else {
        error("unknown command: %s", qPrintable(text));
    }
}

static void read_commands(sim_t &sim)
{
    char buffer[512];
    const ssize_t n = read(sim.controlFd, buffer, sizeof buffer);
    if (n == 0 && sim.controlIsStdin) {
        // The end of standard input ends the commands but not the simulator. With -1 the poll
        // calls leave the descriptor out; otherwise it would be ready all the time and the loop
        // would never rest.
        sim.controlFd = -1;
        return;
    }
    if (n <= 0)
        return;
    // A read may end in the middle of a line or bring several. Whole lines are run one after the
    // other, and a rest without a newline stays for the next read; at the end of the input such a
    // rest is not run.
    sim.controlBuffer.append(buffer, static_cast<int>(n));
    int end;
    while ((end = sim.controlBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = sim.controlBuffer.left(end);
        sim.controlBuffer.remove(0, end + 1);
        run_command(sim, QString::fromLocal8Bit(line));
    }
}

// A FIFO left at the path is removed and made anew, with access for its owner alone; a file of
// another kind is refused and not deleted. With - the commands come from standard input, and
// nothing is made or removed.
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
    sim.controlFd = open(sim.control.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (sim.controlFd < 0)
        return error("cannot open %s: %s", sim.control.constData(), strerror(errno));
    return 0;
}

// Needs open_line to have run, for the device path and the master side. modbus_connect is not
// called: the context is handed the open descriptor and does not open the device itself. An empty
// parity counts as N.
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
    // 65536 coils and as many holding registers, with no discrete inputs or input registers. Every
    // 16-bit address is thus a valid index into both tables, and the direct accesses to the map
    // all over the simulator rely on that.
    sim.map = modbus_mapping_new(0x10000, 0, 0x10000, 0);
    if (!sim.map)
        return error("modbus_mapping_new: %s", modbus_strerror(errno));
    int pipeFds[2];
    // Non-blocking for the sake of capture_reply, which reads from the pipe even when modbus_reply
    // has written nothing.
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) < 0)
        return error("pipe: %s", strerror(errno));
    sim.replyRead = pipeFds[0];
    sim.replyWrite = pipeFds[1];
    return 0;
}

// One character on the configured line: start bit, data bits, parity bit, stop bits.
static int64_t char_ns(const rs485_config_t &rs485)
{
    // An example: 8 data bits, parity E and 1 stop bit make 11 bits, and at 9600 baud 11 x
    // 1000000000 / 9600 = 1145833 ns, the fraction dropped. Without a positive baud rate the
    // result is 0, which means no timing.
    const int parityBits = rs485.parity == "E" || rs485.parity == "O" ? 1 : 0;
    const int64_t bits = 1 + rs485.dataBits + parityBits + rs485.stopBits;
    return rs485.baudRate > 0 ? bits * NS_PER_SECOND / rs485.baudRate : 0;
}

// While the line is pulled: only commands, and the replug when it is due.
static void wait_unplugged(sim_t &sim)
{
    // Wakes after a tick at the latest, so that the spindle keeps ramping while the line is out,
    // and sooner when the replug is near: 7 ms before it the timeout is 7. Without a control
    // descriptor poll gets no entries and is a plain sleep.
    int timeout = TICK_MS;
    if (sim.replugDue)
        timeout = std::min(timeout, ms_until(sim.replugAt));
    pollfd fd = {sim.controlFd, POLLIN, 0};
    const int n = poll(&fd, sim.controlFd >= 0 ? 1 : 0, timeout);
    move_spindle(sim);
    if (n > 0 && (fd.revents & (POLLIN | POLLHUP)))
        read_commands(sim);
    // unplugged is asked again, because a replug command read just above may have plugged the line
    // in already.
    if (sim.unplugged && sim.replugDue && ms_until(sim.replugAt) == 0)
        replug(sim);
}

// The main loop, ended by stopFlag. A pass waits up to one tick, moves the spindle, answers a
// request if there is one, and then reads commands. It all runs in one thread, so a reply that is
// held back also holds back the commands that come in meanwhile.
static void serve(sim_t &sim)
{
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stopFlag) {
        if (sim.unplugged) {
            wait_unplugged(sim);
            continue;
        }
        // Built anew on each pass: a replug changes the master descriptor, and the end of standard
        // input sets controlFd to -1.
        pollfd fds[2] = {{sim.master, POLLIN, 0}, {sim.controlFd, POLLIN, 0}};
        const int n = poll(fds, sim.controlFd >= 0 ? 2 : 1, TICK_MS);
        move_spindle(sim);
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int length = modbus_receive(sim.ctx, req);
            // A length of 0 is a frame that libmodbus passes over, such as one for another slave
            // address. It is neither answered nor counted, and no fault is used up on it.
            if (length > 0)
                answer_request(sim, req, length);
            else if (length < 0 && errno != EINTR && sim.verbose)
                say("bad request: %s", modbus_strerror(errno));
        }
        // A pipe on standard input whose writer has gone can report POLLHUP without POLLIN;
        // read_commands must run then too, to see the end and drop the descriptor.
        if (sim.controlFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            read_commands(sim);
    }
}

// The fault options, once the drive is there to take them.
static int start_faults(sim_t &sim, const sim_options_t &options)
{
    // Comes first, as the trip at the end writes its code to this place. The options pass through
    // the same parsers as the commands, so both take the same words.
    if (!options.faultParam.isEmpty() &&
        find_place(sim, options.faultParam, sim.faultParam, options.faultParam) < 0)
        return -1;
    for (const QString &spec : options.faults) {
        fault_t fault;
        if (parse_fault(spec, fault) < 0)
            return -1;
        arm_fault(sim, fault);
    }
    if (!options.random.isEmpty()) {
        // An example: 7:0.1:crc=2,slow=1 becomes the words 7, 0.1, crc=2 and slow=1, just as the
        // random command hands them to parse_random.
        QStringList words = options.random.split(':');
        if (words.size() < 2 || words.size() > 3)
            return error("--random SEED:RATE[:KIND=WEIGHT,...] expected: %s",
                         qPrintable(options.random));
        if (words.size() == 3)
            words = words.mid(0, 2) + words[2].split(',', Qt::SkipEmptyParts);
        if (parse_random(words, sim.random) < 0)
            return -1;
        announce_random(sim);
    }
    if (options.trip > 0)
        trip(sim, options.trip);
    return 0;
}

int main(int argc, char *argv[])
{
    // Line by line even into a pipe or file, where output would otherwise be held back until a
    // buffer is full and a program that waits for a line would not see it in time.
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
    sim.requestsAt.fill(0, 0x10000);
    if (options.lineTiming)
        sim.charNs = char_ns(sim.config.rs485);

    struct sigaction action;
    // The flags stay 0, without SA_RESTART, so a blocking call that a signal breaks off can return
    // with EINTR and the loops get to look at stopFlag.
    memset(&action, 0, sizeof action);
    action.sa_handler = stop_request;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a pipe that nobody reads then fails with an error instead of ending the process
    // before its cleanup.
    signal(SIGPIPE, SIG_IGN);

    int status = 1;
    // The order matters from here on: open_slave needs the open line, --set needs the map that
    // open_slave makes, and a fault parameter is looked up among the loaded users. A failure goes
    // to done with status still 1.
    if (open_line(sim) < 0 || open_slave(sim, options.debug) < 0)
        goto done;
    for (const QString &assignment : options.sets) {
        if (set_value(sim, assignment) < 0)
            goto done;
    }
    if (!sim.control.isEmpty() && open_control(sim) < 0)
        goto done;
    // Starts the clock of the spindle, so that the first move covers next to no time. That move
    // also fills the output speed register, over anything that --set has put there.
    sim.spindle.last = now();
    move_spindle(sim);
    if (start_faults(sim, options) < 0)
        goto done;

    // Made after the values and faults are in place, so a master that waits for the link to appear
    // meets the drive in its full starting state.
    if (!sim.link.isEmpty() && make_link(sim) < 0)
        goto done;
    say("device %s", sim.device.constData());
    if (!sim.link.isEmpty())
        say("link %s", sim.link.constData());
    say("serving slave %d", sim.config.rs485.slaveAddress);

    serve(sim);
    print_faults(sim);
    say("closing");
    status = 0;

done:
    // unplug has already removed the link of a line that is out. After a failed start, remove_link
    // still checks that the link names this device.
    if (!sim.link.isEmpty() && !sim.unplugged)
        remove_link(sim);
    // Standard input was not opened here, so it is left open. controlFd is still -1 if the start
    // failed before the FIFO was opened.
    if (sim.controlFd >= 0 && !sim.controlIsStdin) {
        close(sim.controlFd);
        unlink(sim.control.constData());
    }
    if (sim.map)
        modbus_mapping_free(sim.map);
    // The context only borrowed the master side: no modbus_close, which would reset its line.
    if (sim.ctx)
        modbus_free(sim.ctx);
    // Does nothing more after an unplug, which has set both sides to -1.
    close_line(sim);
    if (sim.replyRead >= 0)
        close(sim.replyRead);
    if (sim.replyWrite >= 0)
        close(sim.replyWrite);
    return status;
}
