// The control channel: the commands on the FIFO or standard input, and --set.
#include "control.h"
#include "drive-model.h"
#include "faults.h"
#include "line.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns lines of text into actions on a simulated drive. open_control picks the descriptor,
// read_commands gathers bytes in controlBuffer, and run_command takes each whole line and branches
// on its first word. run_command and run_unit_command call each other to pass a command between a
// drive and the line it shares. Values are set through set_value, which tries a two-register
// parameter first and find_place after that. A bad command is reported through error, and the
// lines after it still run.
static const int DEFAULT_TRIP_CODE = 1;

// TRUE and FALSE in either case give 1 and 0; other text must be a number that fits 16 bits. VALUE
// is written only on success, so on -1 the caller still holds what it had.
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

// The prefixes of a place by address, in the order of the tables.
static const char *const tablePrefixes[TABLES] = {"reg:", "input:", "coil:", "discrete:"};

int find_place(const sim_t &sim, const QString &name, place_t &place, const QString &whole)
{
    // Prefixes are tried before parameter names, and the index of the matching prefix is itself
    // the table number. For example, "coil:5" gives the table of coils and address 5. On a bad
    // address PLACE is already partly filled, so it must not be used after an error.
    for (int table = 0; table < TABLES; table++) {
        if (!name.startsWith(QLatin1String(tablePrefixes[table])))
            continue;
        place.table = table;
        if (parse_number(name.mid(name.indexOf(':') + 1), place.address) < 0 || place.address < 0 ||
            place.address > 0xFFFF)
            return error("an address from 0 to 0xFFFF expected: %s", qPrintable(whole));
        return 0;
    }
    // The first user parameter that matches by either name wins. WHOLE serves only the message
    // about a bad address.
    for (const user_config_t &user : sim.users) {
        if (user.pinName == name || user.groupName == name) {
            place.table = user_table(user);
            place.address = user.address;
            return 0;
        }
    }
    return error("no such parameter: %s", qPrintable(name));
}

// A user parameter of two registers (Words=2): a 32-bit value, negative too when Signed, put
// in both registers in its WordOrder.
static const user_config_t *wide_user(const sim_t &sim, const QString &name)
{
    // A name such as reg:100 finds nothing here unless a parameter is called that, so an address
    // by prefix sets one 16-bit register. A null result sends set_value on to that path.
    for (const user_config_t &user : sim.users) {
        if ((user.pinName == name || user.groupName == name) && user.words == 2 &&
            !is_bit_parameter(user))
            return &user;
    }
    return nullptr;
}

static int set_wide_value(sim_t &sim, const user_config_t &user, const QString &name,
                          const QString &assignment)
{
    bool ok = false;
    const QString text = assignment.mid(assignment.indexOf('=') + 1).trimmed();
    // Parsed as 64 bits so that the range is checked before the value is narrowed. Base 0 also
    // accepts 0x for hexadecimal.
    const qlonglong value = text.toLongLong(&ok, 0);
    const qlonglong low = user.isSigned ? -2147483648LL : 0;
    const qlonglong high = user.isSigned ? 2147483647LL : 4294967295LL;
    if (!ok || value < low || value > high)
        return error("a value from %lld to %lld expected: %s", low, high, qPrintable(assignment));
    // The cast keeps the two's complement bits: -2 becomes 0xFFFFFFFE, which put_words splits into
    // 0xFFFF and 0xFFFE.
    put_words(sim, user_table(user), user.address, static_cast<uint32_t>(value), user.wordOrder);
    say("set %s = %lld", qPrintable(name), value);
    return 0;
}

int set_value(sim_t &sim, const QString &assignment)
{
    const int equals = assignment.indexOf('=');
    if (equals < 0)
        return error("NAME=VALUE expected: %s", qPrintable(assignment));
    const QString name = assignment.left(equals).trimmed();
    // This must come before parse_word, which would refuse 70000 or -5 though a two-register
    // parameter can hold them.
    if (const user_config_t *user = wide_user(sim, name))
        return set_wide_value(sim, *user, name, assignment);
    uint16_t value = 0;
    if (parse_word(assignment.mid(equals + 1), value) < 0)
        return error("a value from 0 to 65535 expected: %s", qPrintable(assignment));
    place_t place;
    if (find_place(sim, name, place, assignment) < 0)
        return -1;
    // The value goes straight into the map and not through register_written, so setting the speed
    // or control register this way does not command the spindle.
    put_value(sim, place, value);
    // A bit holds only 0 or 1, so "coil:3=7" is reported as 1, which is what put_value stored.
    say("set %s = %u", qPrintable(name),
        is_bit_table(place.table) ? (value != 0 ? 1u : 0u) : value);
    return 0;
}

static void print_status(sim_t &sim)
{
    // The spindle moves only when asked to, so without this the rpm printed would be that of the
    // last move.
    move_spindle(sim);
    say("status run=%s command=%.0f rpm=%.0f speed-word=0x%04X fault-resets=%d "
        "requests-per-pass=%lld",
        direction_text(sim.spindle.direction), command_rpm(sim), sim.spindle.rpm,
        sim.spindle.speedWord, sim.spindle.faultResets, static_cast<long long>(sim.passRequests));
}

static void run_command(sim_t &sim, const QString &line);

// "unit ADDRESS COMMAND": the command for one drive of a shared line; unplug and replug are
// the line's.
static void run_unit_command(sim_t &sim, const QString &rest)
{
    int address = 0;
    sim_t *unit = nullptr;
    if (parse_in_range(rest.section(' ', 0, 0), 1, 247, address) == 0) {
        for (sim_t *u : sim.units) {
            if (u->config.rs485.slaveAddress == address)
                unit = u;
        }
    }
    // A missing, malformed or unmatched address all leave UNIT null and end here.
    if (!unit) {
        error("unit ADDRESS COMMAND for a unit of this line expected: %s", qPrintable(rest));
        return;
    }
    // The earlier speaker is put back rather than cleared, because this function can be reached
    // from a command that another unit is running.
    const sim_t *before = speaking;
    speaking = unit;
    run_command(*unit, rest.section(' ', 1));
    speaking = before;
}

static void run_command(sim_t &sim, const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    const QString word = text.section(' ', 0, 0);
    const QString rest = text.section(' ', 1).trimmed();
    const QStringList args = rest.split(' ', Qt::SkipEmptyParts);
    // Tested first, because a drive on a shared line has no plug of its own: the command is run
    // again on the line, whose own line pointer must be null for the branches below to take it.
    if (sim.line && (word == "unplug" || word == "replug")) {
        run_command(*sim.line, text);
    } else if (word == "unit" && !sim.units.isEmpty()) {
        run_unit_command(sim, rest);
    } else if (word == "unit" && sim.line) {
        run_unit_command(*sim.line, rest);
    } else if (word == "mute" && rest.isEmpty()) {
        sim.muted = true;
        say("muted");
    } else if (word == "unmute" && rest.isEmpty()) {
        sim.muted = false;
        say("unmuted");
    } else if (word == "set") {
        // "set NAME VALUE" is rewritten as NAME=VALUE, so "set P1 5" becomes "P1=5". Text that has
        // an equals sign anywhere is passed on as it is.
        QString assignment = rest;
        if (!assignment.contains('='))
            assignment = rest.section(' ', 0, 0) + "=" + rest.section(' ', 1);
        set_value(sim, assignment);
    } else if (word == "accel") {
        bool ok = false;
        const double accel = rest.toDouble(&ok);
        // Written as a negated comparison so that NaN is refused too. Zero is allowed and makes
        // move_spindle jump to its target at once.
        if (!ok || !(accel >= 0.0)) {
            error("acceleration must be a number of rpm per second: %s", qPrintable(rest));
            return;
        }
        // The time that has passed is ramped at the old rate before the new one takes over.
        move_spindle(sim);
        sim.spindle.accel = accel;
        say("accel %g", accel);
    } else if (word == "status") {
        print_status(sim);
    } else if (word == "fault" && rest == "clear") {
        // "fault clear" has to be tested before the general "fault", which would try to parse
        // "clear" as a fault.
        sim.armed.clear();
        say("armed nothing");
    } else if (word == "fault") {
        fault_t fault;
        if (parse_fault(rest, fault) == 0)
            arm_fault(sim, fault);
    } else if (word == "unplug") {
        // With no argument the time stays 0 and is passed to unplug as such.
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
        if (!sim.unplugged)
            error("the line is plugged in already");
        else
            replug(sim);
    } else if (word == "reset" && args.isEmpty()) {
        // As the keypad's reset: an HY drive takes none on the line.
        fault_reset(sim);
    } else if (word == "trip") {
        // The default stands when no code is given; a code that is given must be 1 or more.
        int code = DEFAULT_TRIP_CODE;
        if (args.size() > 1 || (args.size() == 1 && parse_in_range(args[0], 1, 0xFFFF, code) < 0))
            error("a trip code from 1 to 65535 expected: %s", qPrintable(rest));
        else
            trip(sim, code);
    } else if (word == "random" && rest == "off") {
        // Only the switch is turned off; the other random settings stay as they were.
        sim.random.on = false;
        say("random off");
    } else if (word == "random") {
        if (parse_random(args, sim.random) == 0)
            announce_random(sim);
    } else if (word == "faults") {
        print_faults(sim);
    } else if (word == "requests") {
        // -1 cannot be typed, since the range starts at 0, so it marks that no address was given
        // and the total is wanted.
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

void read_commands(sim_t &sim)
{
    char buffer[512];
    const ssize_t n = read(sim.controlFd, buffer, sizeof buffer);
    // End of file on standard input ends the channel: -1 marks that there is no descriptor left to
    // read.
    if (n == 0 && sim.controlIsStdin) {
        sim.controlFd = -1;
        return;
    }
    // This also covers a FIFO that has nothing to read, as it is opened non-blocking; the next
    // call tries again.
    if (n <= 0)
        return;
    // One read may end in the middle of a line. "sta" stays in the buffer until "tus" and its
    // newline arrive, and then "status" runs once.
    sim.controlBuffer.append(buffer, static_cast<int>(n));
    int end;
    while ((end = sim.controlBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = sim.controlBuffer.left(end);
        sim.controlBuffer.remove(0, end + 1);
        run_command(sim, QString::fromLocal8Bit(line));
    }
}

int open_control(sim_t &sim)
{
    if (sim.control == "-") {
        sim.controlFd = STDIN_FILENO;
        sim.controlIsStdin = true;
        return 0;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused even when it points at a FIFO,
    // and no file other than a FIFO is removed.
    if (lstat(sim.control.constData(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            return error("%s exists and is not a FIFO", sim.control.constData());
        // mkfifo fails on a path that exists, so an old FIFO has to go first. The new one is open
        // to its owner only.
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
