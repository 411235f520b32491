// tornix-sim: a simulated spindle drive, a Modbus RTU slave on a pseudo-terminal that plays the
// drive a tornix configuration describes, with the faults of a real line on demand.
#include "control.h"
#include "drive-model.h"
#include "faults.h"
#include "file-name.h"
#include "globals.h"
#include "hy-drive.h"
#include "line.h"
#include "load-config.h"
#include "model.h"
#include "sim.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

// How often the spindle moves while no request comes in, milliseconds.
static const int TICK_MS = 20;

// What the command line asked for, collected before any drive exists. An empty string, an empty
// list or a zero trip or time-out means the option was not given; main, start_other and
// start_faults test for that.
struct sim_options_t {
    QStringList configFiles;
    QString linkPath;
    QString controlPath;
    double accel = DEFAULT_ACCEL;
    bool verbose = false;
    bool debug = false;
    bool lineTiming = false;
    bool strict = false;
    QStringList sets;
    QStringList faults;
    QString random;
    QString faultParam;
    int trip = 0;
    int commTimeoutMs = 0;
    QString protocol;
    QString model;
};

// Only sets the flag, as little else is allowed inside a signal handler. serve and the waits in
// line.cpp look at it and return by themselves.
static void stop_request(int)
{
    stopFlag = 1;
}

// The options in short; the manual page tells the rest.
static void print_help()
{
    puts("Usage:\n"
         "\ttornix-sim [options] CONFIGFILE\n"
         "\ttornix-sim [options] CONFIGFILE1 CONFIGFILE2 ...\n"
         "\ttornix-sim -h\n"
         "\n"
         "Options:\n"
         "\t-l, --link PATH\t\tkeep a symlink PATH to the device\n"
         "\t-a, --accel RPM\t\tspindle acceleration in rpm per second (default 3000)\n"
         "\t-s, --set NAME=VALUE\tstart a user parameter with VALUE (repeatable)\n"
         "\t-c, --control PATH\tread commands from the FIFO PATH ('-': standard input)\n"
         "\t--fault 'KIND [N] ...'\tarm a fault at start (repeatable)\n"
         "\t--random SEED:RATE[:KIND=WEIGHT,...]\trandom faults from the start\n"
         "\t--fault-param NAME\tthe register (or coil) that shows a trip's code\n"
         "\t--trip CODE\t\tstart tripped with CODE\n"
         "\t--line-timing\t\thold every reply back by the wire time\n"
         "\t--strict\t\tonly the configured addresses exist (exception 2 elsewhere)\n"
         "\t--comm-timeout MS\tstop the spindle after MS ms without a request\n"
         "\t--protocol hy|modbus\tthe protocol the file's Protocol must name\n"
         "\t--model NAME\t\tplay the drive NAME as its manual says (every unit)\n"
         "\t-v, --verbose\t\tprint every request received\n"
         "\t-d, --debug\t\tlibmodbus frame dump\n"
         "\t-h, --help\t\tprint this help\n"
         "\n"
         "The drive, the commands, the faults and the output: man tornix-sim");
}

enum {
    // Long options without a letter start above the range of a character, so they cannot collide
    // with 'l' or 'a' in the switch.
    OPT_FAULT = 256,
    OPT_RANDOM,
    OPT_FAULT_PARAM,
    OPT_TRIP,
    OPT_LINE_TIMING,
    OPT_STRICT,
    OPT_COMM_TIMEOUT,
    OPT_PROTOCOL,
    OPT_MODEL
};

// Checks what can be checked without a configuration: number ranges, the protocol word, the model
// name. Fault, random and --set texts are only stored, since they are parsed against a drive
// later.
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
        {"strict", no_argument, nullptr, OPT_STRICT},
        {"comm-timeout", required_argument, nullptr, OPT_COMM_TIMEOUT},
        {"protocol", required_argument, nullptr, OPT_PROTOCOL},
        {"model", required_argument, nullptr, OPT_MODEL},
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
            // Written as a negated comparison so that NaN is refused too: it fails every
            // comparison, and \"accel < 0\" would let it through.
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
            // Starts at 1 because start_faults takes 0 as no trip asked for.
            if (parse_in_range(QString::fromLocal8Bit(optarg), 1, 0xFFFF, options.trip) < 0)
                return error("a trip code from 1 to 65535 expected: %s", optarg);
            break;
        case OPT_LINE_TIMING:
            options.lineTiming = true;
            break;
        case OPT_STRICT:
            options.strict = true;
            break;
        case OPT_COMM_TIMEOUT:
            // 0 is the value for no time-out given, so it cannot be asked for here.
            if (parse_in_range(QString::fromLocal8Bit(optarg), 1, 3600000, options.commTimeoutMs) <
                0)
                return error("a time-out from 1 to 3600000 ms expected: %s", optarg);
            break;
        case OPT_PROTOCOL:
            options.protocol = QString::fromLocal8Bit(optarg).toLower();
            if (options.protocol != "hy" && options.protocol != "modbus")
                return error("hy or modbus expected: %s", optarg);
            break;
        case OPT_MODEL:
            options.model = QString::fromLocal8Bit(optarg);
            // Checked here so that main can look the name up again and use the result without a
            // test.
            if (!find_model(options.model))
                return error("no model %s; the models: %s", optarg, qPrintable(model_names()));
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
    // getopt_long has moved the options to the front by now; from optind on there are only the
    // file names.
    if (argc - optind < 1)
        return error("one configuration file is needed; type 'tornix-sim -h' for help");
    for (int i = optind; i < argc; i++)
        options.configFiles.append(file_name_from_bytes(argv[i]));
    return 0;
}

// While the line is pulled: only commands, and the replug when it is due.
// Every drive of the line: the record that holds the line for a drive alone.
static QVector<sim_t *> line_units(sim_t &sim)
{
    // units is filled only when several files are given, so a lone drive is wrapped in a list of
    // one and callers can loop in both cases.
    return sim.units.isEmpty() ? QVector<sim_t *>{&sim} : sim.units;
}

// The spindles turn and the communication-loss guards look, on every drive of the line.
static void move_spindles(sim_t &sim)
{
    for (sim_t *unit : line_units(sim)) {
        // speaking points at the drive whose work is being done and goes back to null afterwards,
        // here as in dispatch and at the end of main.
        speaking = unit;
        move_spindle(*unit);
        check_comm_timeout(*unit);
    }
    speaking = nullptr;
}

// A request for another drive of the line: it answers on the line's device. Its unplug fault
// pulls the line out for all.
static void answer_other(sim_t &line, sim_t &unit, const uint8_t *req, int length)
{
    // Copied for every request, because a replug renews the descriptors in the line's record alone
    // and the unit would still hold the old numbers.
    unit.master = line.master;
    unit.slave = line.slave;
    modbus_set_socket(unit.ctx, line.master);
    request_came(unit);
    answer_request(unit, req, length);
    // The flag on the unit only carries the news from the fault to this function. It is cleared
    // below, or the next request answered would look like another unplug; serve looks at the
    // line's flag.
    if (!unit.unplugged)
        return;
    // The line's sides are closed already: only its records follow.
    unit.unplugged = false;
    // Set to -1 without a close: the unit held the same descriptor numbers and has closed them,
    // and a second close could hit something opened since.
    line.master = line.slave = -1;
    if (!line.link.isEmpty())
        remove_link(line);
    line.incoming.clear();
    modbus_set_socket(line.ctx, -1);
    line.unplugged = true;
    // The unit's unplug worked out when to plug in again; wait_unplugged reads it from the line.
    line.replugDue = unit.replugDue;
    line.replugAt = unit.replugAt;
}

// The drive that a request is for; a broadcast is the first one's.
static void dispatch(sim_t &sim, const uint8_t *req, int length)
{
    // The first drive is the default, which covers a lone drive with an empty units list as well
    // as a broadcast. main refuses two files with one address, so at most one unit matches.
    sim_t *target = &sim;
    for (sim_t *unit : sim.units) {
        if (unit->config.rs485.slaveAddress == req[0])
            target = unit;
    }
    // Leaves before request_came, so a request to a muted drive is neither answered nor counted as
    // having come.
    if (target->muted)
        return;
    speaking = target;
    if (target == &sim) {
        request_came(sim);
        answer_request(sim, req, length);
    } else {
        answer_other(sim, *target, req, length);
    }
    speaking = nullptr;
}

static void wait_unplugged(sim_t &sim)
{
    // The wait is a tick at most, and shorter when the replug is nearer: with 7 ms to go it is 7
    // ms and not 20.
    int timeout = TICK_MS;
    if (sim.replugDue)
        timeout = std::min(timeout, ms_until(sim.replugAt));
    pollfd fd = {sim.controlFd, POLLIN, 0};
    // Without a control descriptor the count is 0 and poll is a plain sleep, which still wakes on
    // a signal.
    const int n = poll(&fd, sim.controlFd >= 0 ? 1 : 0, timeout);
    move_spindles(sim);
    if (n > 0 && (fd.revents & (POLLIN | POLLHUP)))
        read_commands(sim);
    // unplugged is tested again because a command just read may have plugged the line in already;
    // a second replug would open another pseudo-terminal over it.
    if (sim.unplugged && sim.replugDue && ms_until(sim.replugAt) == 0)
        replug(sim);
}

// One thread does everything in turn: wait, move the spindles, answer what has come, read
// commands. Replies are sent from within dispatch, so a slow one holds up the rest.
static void serve(sim_t &sim)
{
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stopFlag) {
        if (sim.unplugged) {
            wait_unplugged(sim);
            continue;
        }
        // Built anew on each pass, since a replug changes the master and a command may change the
        // control descriptor.
        pollfd fds[2] = {{sim.master, POLLIN, 0}, {sim.controlFd, POLLIN, 0}};
        const int n = poll(fds, sim.controlFd >= 0 ? 2 : 1, TICK_MS);
        move_spindles(sim);
        // A piece of a request is looked at again on the tick, so that silence drops it.
        if ((n > 0 && (fds[0].revents & POLLIN)) || !sim.incoming.isEmpty()) {
            // Goes on until no whole request is left. unplugged is tested before each one, as
            // answering the last may have pulled the line out.
            int length;
            // Only the requests for the line's units come out: each one feeds its drive's
            // guard.
            while (!sim.unplugged && (length = receive_request(sim, req, sizeof req)) > 0)
                dispatch(sim, req, length);
        }
        // After a time-out or an interrupted poll there are no events to act on.
        if (n <= 0)
            continue;
        // POLLHUP comes when the last writer of a FIFO has closed it, possibly without POLLIN, and
        // read_commands has to see that too.
        if (sim.controlFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            read_commands(sim);
    }
}

// The fault options, once the drive is there to take them.
static int start_faults(sim_t &sim, const sim_options_t &options)
{
    if (!options.faultParam.isEmpty()) {
        if (find_place(sim, options.faultParam, sim.faultParam, options.faultParam) < 0)
            return -1;
        name_address(sim, sim.faultParam.table, sim.faultParam.address);
    }
    for (const QString &spec : options.faults) {
        fault_t fault;
        if (parse_fault(spec, fault) < 0)
            return -1;
        arm_fault(sim, fault);
    }
    if (!options.random.isEmpty()) {
        // 7:5:A=2,B=1 splits into three words, and the third is split again at the commas, so
        // parse_random gets 7, 5, A=2 and B=1.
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
    // Comes last, when the place for the trip code from --fault-param is already set.
    if (options.trip > 0)
        trip(sim, options.trip);
    return 0;
}

// Another drive of the line: its own registers and spindle, answering on the line's device.
static int start_other(sim_t &line, sim_t &unit, const sim_options_t &options)
{
    // With this set, line_of and master_spoke go to the first drive for the TCP connection and the
    // bytes received.
    unit.line = &line;
    unit.verbose = options.verbose;
    unit.debug = options.debug;
    unit.spindle.accel = options.accel;
    unit.requestsAt.fill(0, 0x10000);
    unit.charNs = line.charNs;
    // The descriptors and the device name are needed before open_slave, which hands them to the
    // libmodbus context. The line must therefore be open already.
    unit.master = line.master;
    unit.slave = line.slave;
    unit.device = line.device;
    if (open_slave(unit, options.debug) < 0)
        return -1;
    if (plays_hy(unit))
        hy_start(unit);
    // The clock is set before the first move_spindle, which has no earlier step to measure from.
    // lastRequest takes the same instant, so the time-out counts from the start.
    unit.spindle.last = now();
    unit.commTimeoutMs = options.commTimeoutMs;
    unit.lastRequest = unit.spindle.last;
    move_spindle(unit);
    if (options.strict)
        name_addresses(unit);
    setup_model(unit);
    return 0;
}

// What a drive holds of its own; the line's sides belong to the first one.
static void free_unit(sim_t &unit)
{
    // Every member is tested because main also comes here after a start that failed half-way, with
    // units that open_slave never reached.
    if (unit.map)
        modbus_mapping_free(unit.map);
    // The context only borrowed the master side: no modbus_close, which would reset its line.
    if (unit.ctx)
        modbus_free(unit.ctx);
    if (unit.replyRead >= 0)
        close(unit.replyRead);
    if (unit.replyWrite >= 0)
        close(unit.replyWrite);
}

int main(int argc, char *argv[])
{
    // Line buffered even into a pipe or a file, so a program that reads the output gets each
    // message when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    exeName = QStringLiteral("tornix-sim");

    sim_options_t options;
    // A wrong command line ends with 2, a later failure with 1.
    if (parse_options(argc, argv, options) < 0)
        return 2;

    sim_t sim;
    if (load_config(options.configFiles[0], sim.config, sim.users) < 0)
        return 1;
    // The others of a shared line, each from its own file; the first one holds the line.
    const int count = options.configFiles.size();
    // Allocated once at its full size: units and each drive's line keep plain pointers to these
    // records, which must not move.
    sim_t *others = count > 1 ? new sim_t[count - 1] : nullptr;
    if (count > 1) {
        // The first drive is in the list as well, so the address check below compares every new
        // file with all those before it.
        sim.units.append(&sim);
        for (int i = 1; i < count; i++) {
            if (load_config(options.configFiles[i], others[i - 1].config, others[i - 1].users) <
                0) {
                delete[] others;
                return 1;
            }
            for (const sim_t *unit : sim.units) {
                if (unit->config.rs485.slaveAddress == others[i - 1].config.rs485.slaveAddress) {
                    error("two files give slave %d", unit->config.rs485.slaveAddress);
                    delete[] others;
                    return 1;
                }
            }
            sim.units.append(&others[i - 1]);
        }
        // Only a shared line gets prefixes, for example \"unit 3: \" for slave address 3.
        for (sim_t *unit : sim.units)
            unit->prefix = "unit " + QByteArray::number(unit->config.rs485.slaveAddress) + ": ";
    }
    // The drive plays the protocol its file names; --protocol says which one that must be.
    if (!options.protocol.isEmpty() &&
        (options.protocol == "hy") != (sim.config.rs485.protocol == protocolHy)) {
        error("--protocol %s: %s gives another Protocol", qPrintable(options.protocol),
              qPrintable(options.configFiles[0]));
        delete[] others;
        return 1;
    }
    // A model plays a Modbus drive: on every unit of the line, none of them an HY one.
    if (!options.model.isEmpty()) {
        const model_t *model = find_model(options.model);
        // Works through line_units because units is empty for a lone drive.
        for (sim_t *unit : line_units(sim)) {
            if (plays_hy(*unit)) {
                error("--model %s: slave %d gives Protocol=HY", qPrintable(options.model),
                      unit->config.rs485.slaveAddress);
                delete[] others;
                return 1;
            }
            unit->model = model;
        }
    }
    // From here the options go into the first drive alone; the others take theirs in start_other.
    sim.verbose = options.verbose;
    sim.debug = options.debug;
    sim.spindle.accel = options.accel;
    sim.link = QFile::encodeName(options.linkPath);
    sim.control = QFile::encodeName(options.controlPath);
    sim.requestsAt.fill(0, 0x10000);
    // Set before the others start, since start_other copies it from the line.
    if (options.lineTiming)
        sim.charNs = char_ns(sim.config.rs485);

    struct sigaction action;
    // The zeroed flags leave out SA_RESTART, so a signal breaks off a blocking call with EINTR and
    // the loops get to look at stopFlag.
    memset(&action, 0, sizeof action);
    action.sa_handler = stop_request;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Stays 1 until serve has returned, so every jump to done before that reports a failure.
    int status = 1;
    // open_line comes first, as open_slave needs its master and device. From here on there are
    // descriptors to give back, so failures go to done and no longer return directly.
    if (open_line(sim) < 0 || open_slave(sim, options.debug) < 0)
        goto done;
    if (plays_hy(sim))
        hy_start(sim);
    for (int i = 1; i < count; i++) {
        if (start_other(sim, others[i - 1], options) < 0)
            goto done;
    }
    // The model's power-on values first, so that --set changes them.
    if (options.strict)
        name_addresses(sim);
    setup_model(sim);
    for (const QString &assignment : options.sets) {
        if (set_value(sim, assignment) < 0)
            goto done;
    }
    if (!sim.control.isEmpty() && open_control(sim) < 0)
        goto done;
    sim.spindle.last = now();
    sim.commTimeoutMs = options.commTimeoutMs;
    sim.lastRequest = sim.spindle.last;
    move_spindle(sim);
    if (start_faults(sim, options) < 0)
        goto done;

    // The link appears only after the set-up, so a program waiting for it finds the registers, the
    // model and the faults in place. The device line is printed after that.
    if (!sim.link.isEmpty() && make_link(sim) < 0)
        goto done;
    say("device %s", sim.device.constData());
    if (!sim.link.isEmpty())
        say("link %s", sim.link.constData());
    if (sim.commTimeoutMs > 0)
        say("communication time-out %d ms", sim.commTimeoutMs);
    for (const sim_t *unit : line_units(sim))
        say("serving slave %d", unit->config.rs485.slaveAddress);

    // Returns once a signal has set stopFlag; the fault counts are printed while the units still
    // exist.
    serve(sim);
    for (const sim_t *unit : line_units(sim)) {
        speaking = unit;
        print_faults(*unit);
    }
    speaking = nullptr;
    say("closing");
    status = 0;

done:
    // While unplugged there is no link to remove: unplug has taken it away already.
    if (!sim.link.isEmpty() && !sim.unplugged)
        remove_link(sim);
    // Standard input is not closed, and it has no path to unlink.
    if (sim.controlFd >= 0 && !sim.controlIsStdin) {
        close(sim.controlFd);
        unlink(sim.control.constData());
    }
    // Each unit's context, map and pipe must be released before the array that holds the pointers
    // to them.
    for (int i = 1; i < count; i++)
        free_unit(others[i - 1]);
    delete[] others;
    // The contexts merely borrow the master, so the line itself is closed last, once, through the
    // first drive.
    free_unit(sim);
    close_line(sim);
    return status;
}
