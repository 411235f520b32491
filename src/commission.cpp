#include "commission.h"
#include "drive.h"
#include "globals.h"
#include "hy-frame.h"
#include "pins.h"
#include "request.h"
#include "tcp-line.h"

#include <QByteArray>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <modbus.h>
#include <unistd.h>

static const int firstUnit = 1;
static const int lastUnit = 247;
// What a drive takes to answer, beyond the wire time: drives answer within a few ms, and a
// scan of 247 units must not take minutes per format.
static const int scanAnswerMs = 50;
// Through a gateway the answer also takes the gateway's own request on its serial side: about
// 20 ms of wire for a read at 9600 baud.
static const int scanTcpAnswerMs = 100;
// A read of one register: 8 bytes out, 7 bytes back.
static const int scanRequestBytes = 8;
static const int scanReplyBytes = 7;
// The rates drives leave the factory with, the common ones first.
static const int scanRates[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400};
static const char *const scanParities[] = {"N", "E", "O"};

static QByteArray program_name()
{
    return exeName.toLocal8Bit();
}

static void close_line(modbus_t *ctx)
{
    modbus_close(ctx);
    modbus_free(ctx);
}

// The line as run mode opens it, with run mode's messages when it does not open.
static modbus_t *open_drive_line(const rs485_config_t &rs485, const char *name)
{
    modbus_t *ctx = open_line(rs485, rs485.slaveAddress, name);
    if (!ctx)
        fprintf(stderr, "%s: fatal error.\n", name);
    return ctx;
}

// "19200 baud 8N1"; a TCP line has no character format of its own.
static QByteArray format_text(const rs485_config_t &rs485)
{
    if (is_tcp_line(rs485))
        return "Modbus TCP";
    return QByteArray::number(rs485.baudRate) + " baud " + QByteArray::number(rs485.dataBits) +
           rs485.parity.toLatin1() + QByteArray::number(rs485.stopBits);
}

static QByteArray float_text(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A register as four hex digits, two as eight.
static QByteArray raw_text(uint32_t raw, int words)
{
    char text[16];
    snprintf(text, sizeof text, words == 2 ? "0x%08X" : "0x%04X", raw);
    return text;
}

static const char *bit_text(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// What the pins of user parameter USER would show for RAW.
static QByteArray user_pins_text(const char *comp, const user_config_t &user, uint32_t raw)
{
    const QByteArray pin = QByteArray(comp) + "." + userPinGroup + "." + user.pinName.toLocal8Bit();
    const user_value_t value = user_value(raw, user);
    if (is_bit_parameter(user))
        return pin + " " + bit_text(value.bit) + ", " + pin + notPinSuffix + " " +
               bit_text(!value.bit);
    switch (user.pinType) {
    case pinTypeFloat:
        return pin + " " + float_text(value.f);
    case pinTypeS32:
        return pin + " " + QByteArray::number(value.s);
    case pinTypeU32:
        return pin + " " + QByteArray::number(value.u);
    }
    return pin;
}

// An HY drive's values are named as its keypad names them: a PD number, a status index.
static void print_value_head(const QString &group, protocol_t protocol, int functionCode,
                             int address)
{
    if (protocol == protocolHy && functionCode == hyReadParameter)
        printf("[%s] function %d PD%03d: ", qPrintable(group), functionCode, address);
    else if (protocol == protocolHy)
        printf("[%s] function %d status %d: ", qPrintable(group), functionCode, address);
    else
        printf("[%s] function %d address 0x%04X: ", qPrintable(group), functionCode, address);
}

// One value's line: the group, its function and address, then RAW as the pins would show it.
static void print_value(const main_config_t &config, const QVector<user_config_t> &userConfig,
                        const QByteArray &comp, const read_value_t &v, uint32_t raw)
{
    if (v.who == readRpmOut) {
        printf("%s, %s.%s.%s %s\n", raw_text(raw, v.count).constData(), comp.constData(),
               fixedPins[PIN_RPM_OUT].group, fixedPins[PIN_RPM_OUT].word,
               float_text(rpm_out_value(raw, config.rpmOut)).constData());
        return;
    }
    printf("%s, %s\n", raw_text(raw, v.count).constData(),
           user_pins_text(comp.constData(), userConfig[v.who], raw).constData());
}

static void print_head(const main_config_t &config, const QVector<user_config_t> &userConfig,
                       const read_value_t &v)
{
    if (v.who == readRpmOut)
        print_value_head(QStringLiteral("SpindleRpmOut"), config.rs485.protocol,
                         config.rpmOut.functionCode, config.rpmOut.address);
    else
        print_value_head(userConfig[v.who].groupName, config.rs485.protocol,
                         userConfig[v.who].functionCode, userConfig[v.who].address);
}

static word_order_t value_order(const main_config_t &config,
                                const QVector<user_config_t> &userConfig, const read_value_t &v)
{
    return v.who == readRpmOut ? config.rpmOut.wordOrder : userConfig[v.who].wordOrder;
}

struct probe_count_t {
    int read;
    int failed;
};

// Request K of PLAN and the lines of its values. A request of several values or addresses has
// a line of its own first; a block the drive refuses is read again one by one. The requests of
// the plan it took: 1, or the parts of a refused block.
static int probe_request(modbus_t *ctx, const main_config_t &config,
                         const QVector<user_config_t> &userConfig, const QByteArray &name,
                         const QByteArray &comp, read_plan_t &plan, int k, probe_count_t &count)
{
    const read_request_t r = plan.requests[k];
    if (r.noRequest) {
        // The control status comes only with the reply to a control byte, which the probe
        // never sends: it writes nothing.
        const user_config_t &user = userConfig[plan.values[r.firstValue].who];
        printf("[%s] function %d: the control status, sent only with a control byte: not read\n",
               qPrintable(user.groupName), user.functionCode);
        return 1;
    }
    const bool merged = merged_request(r, plan.values);
    if (merged)
        printf("%s: one request of function %d from address 0x%04X for %d %s: ", name.constData(),
               r.function, r.address, r.count, read_unit_text(r.function, r.count));
    else
        print_head(config, userConfig, plan.values[r.firstValue]);
    fflush(stdout);
    uint16_t words[maxReadWords];
    const bool ok = read_request(ctx, config.rs485, r, words) > 0;
    const int error = errno;
    if (merged)
        printf("%s\n", ok ? "read" : modbus_strerror(error));
    const int before = plan.requests.size();
    if (!ok && merged && refuses_block(error) && split_request(plan, k)) {
        // As the read pass does it: the values of a refused block one by one, said once.
        tell_refused_block(config, r, error);
        const int parts = plan.requests.size() - before + 1;
        for (int part = 0; part < parts; part++)
            probe_request(ctx, config, userConfig, name, comp, plan, k + part, count);
        return parts;
    }
    for (int i = r.firstValue; i < r.firstValue + r.valueCount; i++) {
        const read_value_t &v = plan.values[i];
        if (merged)
            print_head(config, userConfig, v);
        if (ok) {
            count.read++;
            print_value(config, userConfig, comp, v,
                        value_raw(r, v, words, value_order(config, userConfig, v)));
        } else {
            count.failed++;
            printf("%s\n", modbus_strerror(error));
        }
    }
    return 1;
}

int probe_drive(const main_config_t &config, const QVector<user_config_t> &userConfig)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const QByteArray name = program_name();
    const QByteArray comp = config.common.componentName.toLocal8Bit();
    const rs485_config_t &rs485 = config.rs485;
    modbus_t *ctx = open_drive_line(rs485, name.constData());
    if (!ctx)
        return -1;
    printf("%s: probe of unit %d on %s at %s\n", name.constData(), rs485.slaveAddress,
           line_name(rs485).constData(), format_text(rs485).constData());

    // The values the pins show; the state word is the passes' own.
    const int blocks = rs485.protocol == protocolModbus ? rs485.readBlocks : 0;
    read_plan_t plan = plan_reads(read_values(config, userConfig, false), blocks);
    probe_count_t count = {0, 0};
    for (int k = 0; k < plan.requests.size();)
        k += probe_request(ctx, config, userConfig, name, comp, plan, k, count);
    close_line(ctx);
    printf("%s: %d read, %d failed\n", name.constData(), count.read, count.failed);
    return count.failed == 0 ? 0 : 1;
}

// ---- The scan.

struct scan_format_t {
    int baudRate;
    QString parity;
};

static QVector<scan_format_t> scan_formats(const rs485_config_t &rs485, bool fileFormatOnly)
{
    QVector<scan_format_t> formats;
    formats.append({rs485.baudRate, rs485.parity});
    // A gateway's serial side is set in the gateway: the units are all there is to try.
    if (fileFormatOnly || is_tcp_line(rs485))
        return formats;
    for (int rate : scanRates) {
        for (const char *parity : scanParities) {
            if (rate == rs485.baudRate && rs485.parity == QLatin1String(parity))
                continue;
            formats.append({rate, QLatin1String(parity)});
        }
    }
    return formats;
}

// The longest a unit that says nothing costs: the silence, the request's and a reply's wire
// time, and the answer's allowance.
// The response time-out of the scan's requests: the request's bound adds the wire time and the
// adapter's room to it.
static int64_t unit_response_ns(const rs485_config_t &rs485)
{
    const int ms = is_tcp_line(rs485) ? scanTcpAnswerMs : scanAnswerMs;
    return static_cast<int64_t>(ms) * 1000000 - requestMarginNs;
}

// The longest a silent unit keeps the scan.
static int64_t unit_timeout_ns(const rs485_config_t &rs485)
{
    return request_bound_ns(rs485, unit_response_ns(rs485), scanRequestBytes, scanReplyBytes);
}

// A silent unit: its time-out, the quiet the line is given after it, and the silence. Over TCP
// a late answer is known by its transaction and needs no quiet.
static int64_t unit_cost_ns(const rs485_config_t &rs485)
{
    if (is_tcp_line(rs485))
        return unit_timeout_ns(rs485);
    return unit_timeout_ns(rs485) + drain_quiet_ns(unit_response_ns(rs485)) + silence_ns(rs485);
}

static int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static QByteArray duration_text(int64_t ns)
{
    const int64_t s = (ns + 999999999) / 1000000000;
    char text[32];
    if (s >= 60)
        snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(s / 60),
                 static_cast<int>(s % 60));
    else
        snprintf(text, sizeof text, "%d s", static_cast<int>(s));
    return text;
}

struct scan_t {
    const char *name;
    bool bar; // standard error is a terminal: one line redrawn, else a line per format
    bool barShown;
};

static void clear_bar(scan_t &scan)
{
    if (!scan.barShown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    scan.barShown = false;
}

static void show_bar(scan_t &scan, const QByteArray &format, int unit, int64_t leftNs)
{
    static const int width = 30;
    const int done = (unit - firstUnit) * width / (lastUnit - firstUnit + 1);
    char bar[width + 1];
    for (int i = 0; i < width; i++)
        bar[i] = i < done ? '#' : '.';
    bar[width] = 0;
    fprintf(stderr, "\r%s [%s] unit %3d of %d, %s left\033[K", format.constData(), bar, unit,
            lastUnit, duration_text(leftNs).constData());
    fflush(stderr);
    scan.barShown = true;
}

// The answer of a unit that answered; empty when nothing came back that a drive would send.
// The scan reads one register, of a 32-bit value too: it is shown as one.
static QByteArray answer_text(int rc, uint16_t word, int error, const spindle_out_config_t &rpmOut,
                              bool tcp)
{
    // Exceptions 10 and 11 are a gateway's own: no path to the unit, or no answer from it.
    if (tcp && (error == EMBXGPATH || error == EMBXGTAR))
        return QByteArray();
    spindle_out_config_t oneWord = rpmOut;
    oneWord.words = 1;
    if (rc == 1)
        return "0x" + QByteArray::number(word, 16).toUpper().rightJustified(4, '0') + " (rpm-out " +
               float_text(rpm_out_value(word, oneWord)) + ")";
    if (error > MODBUS_ENOBASE && error <= EMBXGTAR)
        return "exception " + QByteArray::number(error - MODBUS_ENOBASE) + " (" +
               modbus_strerror(error) + ")";
    if (error == EMBBADEXC)
        return QByteArray("an exception (") + modbus_strerror(error) + ")";
    return QByteArray();
}

// A reply that came but did not make sense: something is on the line, at another format or
// too noisy.
static bool garbled(int error)
{
    return error == EMBBADCRC || error == EMBBADDATA || error == EMBBADSLAVE ||
           error == EMBUNKEXC || error == EMBMDATA;
}

// A line that failed under the scan: not one silent unit, the device itself.
static bool line_failed(int error)
{
    return error != ETIMEDOUT && error < MODBUS_ENOBASE;
}

// Where KEY of [RS485] stands in the file: its line number, or that of the group's head (as a
// negative number) when the key is not given, or 0.
static int key_line(const QString &fileName, const QString &key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    QTextStream in(&file);
    int number = 0, head = 0;
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        number++;
        if (line.startsWith('[')) {
            inGroup = line == QLatin1String("[RS485]");
            if (inGroup && head == 0)
                head = number;
            continue;
        }
        if (!inGroup)
            continue;
        const int eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return number;
    }
    return -head;
}

static void advise(const char *name, const QString &fileName, const char *key,
                   const QByteArray &value)
{
    const QByteArray file = fileName.toLocal8Bit();
    const int line = key_line(fileName, QLatin1String(key));
    if (line > 0)
        printf("%s: change line %d of %s to: %s=%s\n", name, line, file.constData(), key,
               value.constData());
    else if (line < 0)
        printf("%s: add to [RS485] (line %d of %s): %s=%s\n", name, -line, file.constData(), key,
               value.constData());
    else
        printf("%s: set in [RS485] of %s: %s=%s\n", name, file.constData(), key, value.constData());
}

// The units of one format; -1 when the line failed.
static int scan_format(scan_t &scan, const main_config_t &config, const rs485_config_t &rs485,
                       int64_t laterNs, QVector<int> &found)
{
    modbus_t *ctx = open_drive_line(rs485, scan.name);
    if (!ctx)
        return -1;
    const int64_t response = unit_response_ns(rs485);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(response / 1000000000),
                                static_cast<uint32_t>(response % 1000000000 / 1000));
    const int64_t timeout = unit_timeout_ns(rs485);
    modbus_set_byte_timeout(ctx, static_cast<uint32_t>(timeout / 1000000000),
                            static_cast<uint32_t>(timeout % 1000000000 / 1000));

    const QByteArray format = format_text(rs485);
    const int64_t cost = unit_cost_ns(rs485);
    if (!scan.bar)
        fprintf(stderr, "%s: scanning units %d to %d at %s, about %s\n", scan.name, firstUnit,
                lastUnit, format.constData(),
                duration_text(cost * (lastUnit - firstUnit + 1)).constData());
    const spindle_out_config_t &rpmOut = config.rpmOut;
    const int64_t start = monotonic_ns();
    for (int unit = firstUnit; unit <= lastUnit; unit++) {
        if (scan.bar) {
            // The estimate made good by what the units so far really took.
            const int64_t spent = monotonic_ns() - start;
            const int done = unit - firstUnit;
            const int64_t each = done > 0 ? spent / done : cost;
            show_bar(scan, format, unit, each * (lastUnit - unit + 1) + laterNs);
        }
        modbus_set_slave(ctx, unit);
        uint16_t word = 0;
        const int rc = read_value(ctx, rs485, rpmOut.functionCode, rpmOut.address, &word);
        const int error = rc == 1 ? 0 : errno;
        const QByteArray answer = answer_text(rc, word, error, rpmOut, is_tcp_line(rs485));
        if (!answer.isEmpty()) {
            clear_bar(scan);
            printf("%s: unit %d answered at %s: %s\n", scan.name, unit, format.constData(),
                   answer.constData());
            found.append(unit);
        } else if (garbled(error)) {
            clear_bar(scan);
            printf("%s: unit %d at %s: %s (a garbled answer: another format, or noise)\n",
                   scan.name, unit, format.constData(), modbus_strerror(error));
        } else if (line_failed(error)) {
            clear_bar(scan);
            fprintf(stderr, "%s: %s\n", scan.name, modbus_strerror(error));
            close_line(ctx);
            fprintf(stderr, "%s: fatal error.\n", scan.name);
            return -1;
        }
    }
    clear_bar(scan);
    close_line(ctx);
    return 0;
}

int scan_drive(const QString &fileName, const main_config_t &config, bool fileFormatOnly)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const QByteArray name = program_name();
    scan_t scan = {name.constData(), isatty(STDERR_FILENO) == 1, false};
    const QVector<scan_format_t> formats = scan_formats(config.rs485, fileFormatOnly);

    QVector<rs485_config_t> lines;
    for (const scan_format_t &f : formats) {
        rs485_config_t rs485 = config.rs485;
        rs485.baudRate = f.baudRate;
        rs485.parity = f.parity;
        lines.append(rs485);
    }
    // A line that does not open is said as run mode says it, before anything else.
    modbus_t *ctx = open_drive_line(config.rs485, name.constData());
    if (!ctx)
        return -1;
    close_line(ctx);
    const int units = lastUnit - firstUnit + 1;
    printf("%s: scan of %s for units %d to %d, %d format%s, at most %s\n", name.constData(),
           line_name(config.rs485).constData(), firstUnit, lastUnit, lines.size(),
           lines.size() == 1 ? "" : "s",
           duration_text([&] {
               int64_t all = 0;
               for (const rs485_config_t &rs485 : lines)
                   all += unit_cost_ns(rs485) * units;
               return all;
           }())
               .constData());

    for (int i = 0; i < lines.size(); i++) {
        int64_t laterNs = 0;
        for (int j = i + 1; j < lines.size(); j++)
            laterNs += unit_cost_ns(lines[j]) * units;
        QVector<int> found;
        if (scan_format(scan, config, lines[i], laterNs, found) < 0)
            return -1;
        if (found.isEmpty())
            continue;

        const rs485_config_t &file = config.rs485;
        const rs485_config_t &line = lines[i];
        if (found.contains(file.slaveAddress) && i == 0) {
            printf("%s: the file's RS485 settings reach unit %d: nothing to change\n",
                   name.constData(), file.slaveAddress);
            return 0;
        }
        if (!found.contains(file.slaveAddress))
            advise(name.constData(), fileName, "SlaveAddress", QByteArray::number(found.first()));
        if (line.baudRate != file.baudRate)
            advise(name.constData(), fileName, "BaudRate", QByteArray::number(line.baudRate));
        if (line.parity != file.parity)
            advise(name.constData(), fileName, "Parity", line.parity.toLatin1());
        return 0;
    }
    if (is_tcp_line(config.rs485)) {
        printf("%s: no unit answered at %s: check the gateway's serial settings against the "
               "drive's,\n%s: and the wiring between them (A and B swapped?)\n",
               name.constData(), line_name(config.rs485).constData(), name.constData());
        return 1;
    }
    printf("%s: no unit answered on %s: check the wiring (A and B swapped?), that the drive is "
           "powered\n%s: and set to Modbus RTU (not ASCII), and the line's DataBits and "
           "StopBits\n",
           name.constData(), qPrintable(config.rs485.serialDevice), name.constData());
    return 1;
}
