// Reads the INI configuration file, validates every key and, in check mode, lists what it accepts.
#include "load-config.h"
#include "file-name.h"
#include "globals.h"
#include "hy-frame.h"
#include "lint-config.h"
#include "pins.h"
#include "read-plan.h"
#include "tcp-line.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTextCodec>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum syntax_t { DECIMAL, DECIMAL_OR_HEX };

static const QString groupCommon = "Common";
static const QString groupRs485 = "RS485";
static const QString groupControl = "Control";
static const QString groupRpmIn = "SpindleRpmIn";
static const QString groupRpmOut = "SpindleRpmOut";

static const int wordMax = 0xFFFF;
// The slowest rate whose silences and time-outs still let a pass end in seconds, and the
// fastest a serial adapter runs.
static const int minBaudRate = 300;
static const int maxBaudRate = 4000000;

// Texts go out as UTF-8 whatever the locale: the bytes of a UTF-8 file come out as they came in.
#define utf8Printable(text) (text).toUtf8().constData()

static int wrong_or_missing(const QString &group, const char *key)
{
    fprintf(stderr, "[%s]:%s - parameter is wrong or missing!\n", utf8Printable(group), key);
    return -1;
}

static int out_of_range(const QString &group, const char *key)
{
    fprintf(stderr, "[%s]:%s - parameter is out of range!\n", utf8Printable(group), key);
    return -1;
}

// QSettings reads group names and values as Latin-1. Text whose bytes are valid UTF-8 is taken
// as UTF-8, as every editor writes it today; any other keeps the Latin-1 reading.
static QString utf8_text(const QString &latin1)
{
    bool ascii = true;
    for (const QChar c : latin1) {
        if (c.unicode() > 0xFF)
            return latin1;
        if (c.unicode() > 0x7F)
            ascii = false;
    }
    if (ascii)
        return latin1;
    const QByteArray bytes = latin1.toLatin1();
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return latin1;
    return text;
}

static QString text_value(QSettings &settings, const char *key, const QVariant &def)
{
    return utf8_text(settings.value(key, def).toString());
}

int hex_to_int(QString text, bool *ok)
{
    if (text.toLower().startsWith("0x"))
        text.remove(0, 2);
    if (text.isEmpty()) {
        *ok = false;
        return -1;
    }

    static const QString digits = "0123456789abcdef";
    uint32_t result = 0;
    int significant = 0;
    for (const QChar c : text) {
        const int digit = digits.indexOf(c.toLower());
        if (significant > 0 || digit > 0)
            significant++;
        // More than eight significant digits do not fit in 32 bits: refuse them, never wrap.
        if (digit < 0 || significant > 8) {
            *ok = false;
            return -1;
        }
        result = result * 16 + uint32_t(digit);
    }
    *ok = true;
    return int(result);
}

void remove(QStringList &list, const QString &name)
{
    const QStringList copy = list;
    const QString lowerName = name.toLower();
    for (const QString &entry : copy) {
        if (entry.toLower() == lowerName)
            list.removeOne(entry);
    }
}

static bool to_int(const QVariant &value, syntax_t syntax, int &number)
{
    bool ok = false;
    if (syntax == DECIMAL) {
        // Through 64 bits, so that a number beyond the int range is refused instead of wrapped.
        const qlonglong wide = value.toLongLong(&ok);
        ok = ok && wide >= INT_MIN && wide <= INT_MAX;
        number = ok ? int(wide) : 0;
        return ok;
    }
    const QString text = value.toString();
    if (text.toLower().startsWith("0x"))
        number = hex_to_int(text, &ok);
    else
        number = text.toInt(&ok, 10);
    return ok;
}

// Names that become parts of HAL names, of halcmd lines and of PyVCP attributes: printable
// ASCII with no blank, and nothing that halcmd takes for a comment or a quote or rewrites
// ("$(NAME)" from the environment, "[SECTION]KEY" from the INI file), nor a backslash, which
// at the end of a line joins the next line to it.
static bool is_hal_name(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() <= ' ' || c.unicode() >= 0x7F || c == '#' || c == '"' || c == '\'' ||
            c == '$' || c == '[' || c == ']' || c == '\\')
            return false;
    }
    return true;
}

// Whether every name in NAMES fits in a HAL name.
static bool fit_hal_names(const QStringList &names)
{
    for (const QString &name : names) {
        if (name.toUtf8().size() > HAL_NAME_LEN)
            return false;
    }
    return true;
}

// QSettings matches group names letter case included, while the loader finds a predefined
// group in any case: open it under the spelling that the file uses.
static void begin_group(QSettings &settings, const QString &name)
{
    const QStringList groups = settings.childGroups();
    QString spelling = name;
    if (!groups.contains(name)) {
        for (const QString &entry : groups) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                spelling = entry;
                break;
            }
        }
    }
    settings.beginGroup(spelling);
}

// The names that the pins of an accepted parameter take: its own, and a bit's "-not" one.
static void take_pin_names(const user_config_t &user, QSet<QString> &taken)
{
    for (const QString &word : user_pin_words(user))
        taken.insert(word);
}

static QSet<QString> taken_pin_names(const QVector<user_config_t> &vector)
{
    QSet<QString> taken;
    for (const user_config_t &other : vector)
        take_pin_names(other, taken);
    return taken;
}

// A pin name that would make a second HAL pin, panel widget or signal of the same name. A set,
// not a walk through every earlier group: ten thousand groups would take seconds.
// The panel and the postgui file name their widgets and signals after the last words of the
// fixed pins too, so a user pin must not take one of them.
static bool pin_name_taken(const user_config_t &user, const QSet<QString> &taken)
{
    for (const fixed_pin_t &pin : fixedPins) {
        if (user.pinName == pin.word)
            return true;
    }
    for (const char *word : postguiSignalWords) {
        if (user.pinName == word)
            return true;
    }
    for (const QString &word : user_pin_words(user)) {
        if (taken.contains(word))
            return true;
    }
    return false;
}

// Fetches KEY with its default, converts it and tests it against [low, high]. The field is
// stored before the range test, as a reader of the field would see it.
static int read_int(QSettings &settings, const QString &group, const char *key, const char *def,
                    syntax_t syntax, int low, int high, int &field)
{
    int number;
    if (!to_int(settings.value(key, def), syntax, number))
        return wrong_or_missing(group, key);
    field = number;
    if (number < low || number > high)
        return out_of_range(group, key);
    return 0;
}

// Check mode lists a key, tabs to the value column (8-wide tab stops, at least one tab), and
// its value.
static const int valueColumn = 24;

__attribute__((format(printf, 2, 3))) static void list_key(const char *key, const char *format, ...)
{
    if (!checkFlag)
        return;
    QByteArray line = key;
    int column = line.size();
    do {
        line += '\t';
        column = (column / 8 + 1) * 8;
    } while (column < valueColumn);
    fputs(line.constData(), stdout);
    fputs(": ", stdout);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// The group being read: where its keys come from and, for a user group, the pin names taken
// and the component whose pins they are.
struct group_reading_t {
    QSettings &settings;
    const QString &group;
    const QSet<QString> *taken;
    const QString *componentName;
};

// How the loop lists an integer key's value; SHOW_BY_READER: the key's reader lists it.
enum shown_t { SHOW_DECIMAL, SHOW_HEX_BYTE, SHOW_HEX_WORD, SHOW_BY_READER };

template <typename R> struct key_row_t;
template <typename R>
using key_reader_t = int (*)(const group_reading_t &, const key_row_t<R> &, R &);

// One key of a group: read by READ, into FIELD when it is an integer, checked against
// [low, high] (high from HIGHFIELD when that is set) or against CODES, listed as SHOWN. A row
// whose APPLIES says no is skipped; one whose NEEDS says no is refused when the file gives the
// key and skipped otherwise; one with LISTED is listed only when that says yes, and an
// ONLYWHENGIVEN one only when the file gives the key.
template <typename R> struct key_row_t {
    const char *name;
    key_reader_t<R> read;
    const char *def;
    syntax_t syntax;
    int low;
    int high;
    int R::*field;
    shown_t shown;
    int R::*highField;
    std::array<int, 4> codes;
    bool (*applies)(const R &);
    bool (*listed)(const R &);
    bool onlyWhenGiven;
    bool (*needs)(const R &);
};

template <typename R>
static int read_int_key(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    const int high = row.highField ? record.*row.highField : row.high;
    return read_int(g.settings, g.group, row.name, row.def, row.syntax, row.low, high,
                    record.*row.field);
}

// A function code is one of a few values, so it is tested against a list.
template <typename R>
static int read_code_key(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    int &field = record.*row.field;
    if (read_int(g.settings, g.group, row.name, row.def, DECIMAL_OR_HEX, INT_MIN, INT_MAX, field) <
        0)
        return -1;
    for (int code : row.codes) {
        if (code != 0 && field == code)
            return 0;
    }
    return out_of_range(g.group, row.name);
}

// A fault reset value or coil is a 16-bit number, or the marker of a feature left off.
template <typename R>
static int read_fault_reset_key(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    int &field = record.*row.field;
    if (read_int(g.settings, g.group, row.name, row.def, DECIMAL_OR_HEX, INT_MIN, INT_MAX, field) <
        0)
        return -1;
    if (field != faultResetNotSet && (field < 0 || field > wordMax))
        return out_of_range(g.group, row.name);
    return 0;
}

// The rows: an integer in a range, a 16-bit word or address, a scale factor, a function code,
// a fault reset, and a key with a reader of its own.
template <typename R>
static key_row_t<R> int_key(const char *name, const char *def, syntax_t syntax, int low, int high,
                            int R::*field, shown_t shown)
{
    return {name,  read_int_key<R>, def, syntax,  low,     high,  field,
            shown, nullptr,         {},  nullptr, nullptr, false, nullptr};
}

template <typename R> static key_row_t<R> word_key(const char *name, const char *def, int R::*field)
{
    return int_key<R>(name, def, DECIMAL_OR_HEX, 0, wordMax, field, SHOW_HEX_WORD);
}

template <typename R> static key_row_t<R> scale_key(const char *name, int R::*field)
{
    return int_key<R>(name, "1", DECIMAL, 1, INT_MAX, field, SHOW_DECIMAL);
}

template <typename R>
static key_row_t<R> code_key(const char *def, std::array<int, 4> codes, int R::*field)
{
    key_row_t<R> row = int_key<R>("FunctionCode", def, DECIMAL_OR_HEX, 0, 0, field, SHOW_HEX_BYTE);
    row.read = read_code_key<R>;
    row.codes = codes;
    return row;
}

// A key that a file leaves out keeps the field's default and is not parsed; given, it is read
// as its row says.
template <typename R>
static int read_given_key(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    if (!g.settings.contains(row.name))
        return 0;
    return read_int_key(g, row, record);
}

template <typename R> static bool fault_reset_set(const R &record, int R::*field)
{
    return record.*field != faultResetNotSet;
}

template <typename R> static key_row_t<R> own_key(const char *name, key_reader_t<R> read)
{
    return {name,           read,    "", DECIMAL, 0,       0,     nullptr,
            SHOW_BY_READER, nullptr, {}, nullptr, nullptr, false, nullptr};
}

// Row modifiers: read only in a mode, listed only when a rule or the file says so.
template <typename R> static key_row_t<R> only_if(bool (*applies)(const R &), key_row_t<R> row)
{
    row.applies = applies;
    return row;
}

template <typename R> static key_row_t<R> listed_if(bool (*listed)(const R &), key_row_t<R> row)
{
    row.listed = listed;
    return row;
}

template <typename R> static key_row_t<R> listed_when_given(key_row_t<R> row)
{
    row.onlyWhenGiven = true;
    return row;
}

// A key that means something only beside another one: without that, the file must not give it,
// so that a setting the program would not use is never taken for one it uses.
template <typename R> static key_row_t<R> refused_unless(bool (*needs)(const R &), key_row_t<R> row)
{
    row.needs = needs;
    return row;
}

// The rows of one protocol; a key that means nothing on the line's protocol is refused when
// the file gives it, so that a file written for the other one is not run as if it fitted.
template <typename R> static bool modbus_line(const R &record)
{
    return record.protocol == protocolModbus;
}

template <typename R> static bool hy_line(const R &record)
{
    return record.protocol == protocolHy;
}

template <typename R>
static int read_refused_key(const group_reading_t &g, const key_row_t<R> &row, R &)
{
    if (g.settings.contains(row.name))
        return wrong_or_missing(g.group, row.name);
    return 0;
}

template <typename R> static key_row_t<R> refused_on_hy(const char *name)
{
    return only_if(hy_line<R>, own_key<R>(name, read_refused_key<R>));
}

// A byte of an HY frame: a control byte, a status index, a PD number.
template <typename R>
static key_row_t<R> byte_key(const char *name, int high, int R::*field, shown_t shown)
{
    return only_if(hy_line<R>, int_key<R>(name, "", DECIMAL_OR_HEX, 0, high, field, shown));
}

template <typename R> static key_row_t<R> high_from(int R::*highField, key_row_t<R> row)
{
    row.highField = highField;
    return row;
}

template <typename R> static void list_int(const key_row_t<R> &row, int value)
{
    switch (row.shown) {
    case SHOW_DECIMAL:
        list_key(row.name, "%d\n", value);
        break;
    case SHOW_HEX_BYTE:
        list_key(row.name, "0x%02X (%d)\n", value, value);
        break;
    case SHOW_HEX_WORD:
        list_key(row.name, "0x%04X (%d)\n", value, value);
        break;
    case SHOW_BY_READER:
        break;
    }
}

// The one loop over a group's rows: reads, checks and lists every key in the table's order.
template <typename R, size_t N>
static int read_keys(const group_reading_t &g, const key_row_t<R> (&rows)[N], R &record)
{
    for (const key_row_t<R> &row : rows) {
        if (row.applies && !row.applies(record))
            continue;
        if (row.needs && !row.needs(record)) {
            if (g.settings.contains(row.name))
                return wrong_or_missing(g.group, row.name);
            continue;
        }
        if (row.read(g, row, record) < 0)
            return -1;
        if (row.listed && !row.listed(record))
            continue;
        if (row.onlyWhenGiven && !g.settings.contains(row.name))
            continue;
        if (row.field)
            list_int(row, record.*row.field);
    }
    return 0;
}

// A comma makes QSettings deliver a list, whose text is empty: refuse it, never fall back.
static int read_component_name(const group_reading_t &g, const key_row_t<common_config_t> &row,
                               common_config_t &common)
{
    const QVariant value = g.settings.value(row.name, exeName);
    if (value.userType() == QMetaType::QStringList)
        return wrong_or_missing(g.group, row.name);
    QString name = utf8_text(value.toString());
    if (name.isEmpty())
        name = exeName;
    if (!is_hal_name(name) || !fit_hal_names(fixed_pin_names(name)))
        return wrong_or_missing(g.group, row.name);
    common.componentName = name;
    list_key(row.name, "%s\n", utf8Printable(name));
    return 0;
}

static int read_threshold(const group_reading_t &g, const key_row_t<common_config_t> &row,
                          common_config_t &common)
{
    bool ok = false;
    const double threshold = g.settings.value(row.name, "0.05").toDouble(&ok);
    if (!ok)
        return wrong_or_missing(g.group, row.name);
    common.atSpeedThreshold = threshold;
    // Written so that NaN, for which every comparison is false, is out of range too.
    if (!(threshold >= 0.0 && threshold <= 1.0))
        return out_of_range(g.group, row.name);
    list_key(row.name, "%.2f\n", threshold);
    return 0;
}

// The gate's pin must fit in a HAL name with the component's.
static int read_at_speed_gate(const group_reading_t &g, const key_row_t<common_config_t> &row,
                              common_config_t &common)
{
    if (read_int(g.settings, g.group, row.name, "0", DECIMAL, 0, 1, common.atSpeedGate) < 0)
        return -1;
    if (common.atSpeedGate == 1 && !fit_hal_names({common.componentName + "." +
                                                   atSpeedRpmPin.group + "." + atSpeedRpmPin.word}))
        return out_of_range(g.group, row.name);
    if (g.settings.contains(row.name))
        list_key(row.name, "%d\n", common.atSpeedGate);
    return 0;
}

static const key_row_t<common_config_t> commonKeys[] = {
    own_key<common_config_t>("ComponentName", read_component_name),
    int_key("MaxSpeedRPM", "", DECIMAL, 1, INT_MAX, &common_config_t::maxSpeedRpm, SHOW_DECIMAL),
    high_from(&common_config_t::maxSpeedRpm, int_key("MinSpeedRPM", "", DECIMAL, 1, 0,
                                                     &common_config_t::minSpeedRpm, SHOW_DECIMAL)),
    own_key<common_config_t>("AtSpeedThreshold", read_threshold),
    listed_when_given(int_key("StoppedRPM", "0", DECIMAL, 0, INT_MAX, &common_config_t::stoppedRpm,
                              SHOW_DECIMAL)),
    listed_when_given(own_key<common_config_t>("AtSpeedGate", read_at_speed_gate)),
};

static int read_serial_device(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                              rs485_config_t &rs485)
{
    rs485.serialDevice = text_value(g.settings, row.name, "");
    if (rs485.serialDevice.isEmpty())
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", utf8Printable(rs485.serialDevice));
    // A USB adapter's device comes and goes with the adapter: the file is right all the same.
    if (checkFlag && !QFile::exists(rs485.serialDevice))
        fprintf(stderr, "[%s]:%s - warning: %s does not exist now\n", utf8Printable(g.group),
                row.name, utf8Printable(rs485.serialDevice));
    return 0;
}

// Left out, the line is the serial device's, and check mode says nothing of it.
static int read_tcp_address(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                            rs485_config_t &rs485)
{
    if (!g.settings.contains(row.name))
        return 0;
    const QVariant value = g.settings.value(row.name);
    if (value.userType() == QMetaType::QStringList)
        return wrong_or_missing(g.group, row.name);
    const int rc = parse_tcp_address(value.toString(), &rs485.tcpHost, &rs485.tcpPort);
    if (rc == -2)
        return out_of_range(g.group, row.name);
    if (rc < 0)
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", tcp_address_text(rs485.tcpHost, rs485.tcpPort).constData());
    return 0;
}

// The serial device and its character format, rate and silence mean nothing on a TCP line: the
// gateway's own settings give its serial side.
static bool serial_line(const rs485_config_t &rs485)
{
    return !is_tcp_line(rs485);
}

static int read_parity(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                       rs485_config_t &rs485)
{
    rs485.parity = g.settings.value(row.name, "N").toString().toUpper();
    if (rs485.parity != "N" && rs485.parity != "E" && rs485.parity != "O")
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", utf8Printable(rs485.parity));
    return 0;
}

static int read_error_list(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                           rs485_config_t &rs485)
{
    const QStringList items = g.settings.value(row.name, "").toStringList();
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;
        int code;
        if (!to_int(item, DECIMAL_OR_HEX, code))
            return wrong_or_missing(g.group, row.name);
        rs485.connectionErrorList.append(code);
    }
    const QVector<int> &codes = rs485.connectionErrorList;
    if (codes.isEmpty())
        return 0;
    QByteArray text;
    for (int i = 0; i < codes.size(); i++)
        text += QByteArray::number(codes[i]) + (i + 1 < codes.size() ? ", " : "\n");
    list_key(row.name, "%s", text.constData());
    return 0;
}

// Left out, the line speaks Modbus, and check mode says nothing of it.
static int read_protocol(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                         rs485_config_t &rs485)
{
    if (!g.settings.contains(row.name))
        return 0;
    const QString text = text_value(g.settings, row.name, "");
    if (text.compare(QLatin1String("Modbus"), Qt::CaseInsensitive) == 0)
        rs485.protocol = protocolModbus;
    else if (text.compare(QLatin1String("HY"), Qt::CaseInsensitive) == 0)
        rs485.protocol = protocolHy;
    else
        return wrong_or_missing(g.group, row.name);
    // A gateway takes Modbus TCP and speaks Modbus RTU on its serial side, never HY frames.
    if (rs485.protocol == protocolHy && is_tcp_line(rs485))
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", rs485.protocol == protocolHy ? "HY" : "Modbus");
    return 0;
}

// Left out, one request per address. Given: 0, or 2 up to the bits one request reads (registers
// stop at what a request of them holds); 1 would be 0 under another name.
static int read_read_blocks(const group_reading_t &g, const key_row_t<rs485_config_t> &row,
                            rs485_config_t &rs485)
{
    if (!g.settings.contains(row.name))
        return 0;
    if (read_int(g.settings, g.group, row.name, "0", DECIMAL, 0, maxReadBits, rs485.readBlocks) < 0)
        return -1;
    if (rs485.readBlocks == 1)
        return out_of_range(g.group, row.name);
    list_key(row.name, "%d\n", rs485.readBlocks);
    return 0;
}

// The reconnect delay matters only when some error closes the line.
static bool has_error_list(const rs485_config_t &rs485)
{
    return !rs485.connectionErrorList.isEmpty();
}

static const key_row_t<rs485_config_t> rs485Keys[] = {
    // A drive answers at a unit address; none answers 0, the broadcast.
    int_key("SlaveAddress", "", DECIMAL_OR_HEX, 1, 247, &rs485_config_t::slaveAddress,
            SHOW_HEX_BYTE),
    // Given, the line is Modbus TCP, and a serial device beside it is refused.
    own_key<rs485_config_t>("TcpAddress", read_tcp_address),
    refused_unless(serial_line, own_key<rs485_config_t>("SerialDevice", read_serial_device)),
    only_if(serial_line, int_key("BaudRate", "", DECIMAL, minBaudRate, maxBaudRate,
                                 &rs485_config_t::baudRate, SHOW_DECIMAL)),
    only_if(serial_line,
            int_key("DataBits", "8", DECIMAL, 8, 8, &rs485_config_t::dataBits, SHOW_DECIMAL)),
    only_if(serial_line, own_key<rs485_config_t>("Parity", read_parity)),
    only_if(serial_line,
            int_key("StopBits", "1", DECIMAL, 1, 2, &rs485_config_t::stopBits, SHOW_DECIMAL)),
    int_key("LoopDelay", "200", DECIMAL, 0, 10000, &rs485_config_t::loopDelay, SHOW_DECIMAL),
    only_if(serial_line, int_key("ProtocolDelay", "4", DECIMAL, 0, 100,
                                 &rs485_config_t::protocolDelay, SHOW_DECIMAL)),
    int_key("IsConnectedDelay", "10", DECIMAL, 1, 100, &rs485_config_t::isConnectedDelay,
            SHOW_DECIMAL),
    own_key<rs485_config_t>("ConnectionErrorList", read_error_list),
    listed_if(has_error_list, int_key("ConnectionDelay", "1000", DECIMAL, 0, 10000,
                                      &rs485_config_t::connectionDelay, SHOW_DECIMAL)),
    own_key<rs485_config_t>("Protocol", read_protocol),
    // An HY drive reads one value per frame.
    only_if(modbus_line<rs485_config_t>, own_key<rs485_config_t>("ReadBlocks", read_read_blocks)),
    refused_on_hy<rs485_config_t>("ReadBlocks"),
};

static bool register_control(const control_config_t &control)
{
    return modbus_line(control) && !is_coil_control(control);
}

static bool coil_control(const control_config_t &control)
{
    return modbus_line(control) && is_coil_control(control);
}

static bool fault_reset_value_set(const control_config_t &control)
{
    return fault_reset_set(control, &control_config_t::faultResetValue);
}

static bool fault_reset_coil_set(const control_config_t &control)
{
    return fault_reset_set(control, &control_config_t::faultResetCoil);
}

template <typename R> static key_row_t<R> fault_reset_key(const char *name, int R::*field)
{
    key_row_t<R> row = word_key<R>(name, "131071", field);
    row.read = read_fault_reset_key<R>;
    return row;
}

// Left out, the fault reset goes to the control register and the field keeps its marker.
static key_row_t<control_config_t> fault_reset_address_key()
{
    key_row_t<control_config_t> row =
        listed_when_given(word_key("FaultResetAddress", "", &control_config_t::faultResetAddress));
    row.read = read_given_key<control_config_t>;
    return row;
}

// The direction register must be another one than the control register, whose run and stop
// words the direction word would overwrite.
static int read_direction_address(const group_reading_t &g, const key_row_t<control_config_t> &row,
                                  control_config_t &control)
{
    if (!g.settings.contains(row.name))
        return 0;
    if (read_int_key(g, row, control) < 0)
        return -1;
    if (control.directionAddress == control.address)
        return out_of_range(g.group, row.name);
    return 0;
}

static bool has_direction_address(const control_config_t &control)
{
    return control.directionAddress != valueNotSet;
}

// Enough for every drive's state machine, from switched off to operation enabled.
static const int maxStartWords = 16;

// 1 to maxStartWords words, separated by blanks or commas. QSettings makes a list of a value
// with commas: its items are joined again, and the whole split at either.
static int read_start_sequence(const group_reading_t &g, const key_row_t<control_config_t> &row,
                               control_config_t &control)
{
    if (!g.settings.contains(row.name))
        return 0;
    static const QRegularExpression separators("[\\s,]+");
    const QStringList items =
        g.settings.value(row.name).toStringList().join(' ').split(separators, Qt::SkipEmptyParts);
    QVector<int> &words = control.startSequence;
    QByteArray text;
    for (const QString &item : items) {
        int word;
        if (!to_int(item, DECIMAL_OR_HEX, word))
            return wrong_or_missing(g.group, row.name);
        words.append(word);
        if (word < 0 || word > wordMax)
            return out_of_range(g.group, row.name);
        text += QByteArray(text.isEmpty() ? "" : " ") +
                QString::asprintf("0x%04X (%d)", word, word).toLatin1();
    }
    if (words.isEmpty())
        return wrong_or_missing(g.group, row.name);
    if (words.size() > maxStartWords)
        return out_of_range(g.group, row.name);
    list_key(row.name, "%s\n", text.constData());
    return 0;
}

static bool has_start_sequence(const control_config_t &control)
{
    return !control.startSequence.isEmpty();
}

static bool has_state_address(const control_config_t &control)
{
    return control.stateAddress != valueNotSet;
}

// A state value with a bit outside the mask never matches: the sequence would start again in
// every pass and at-speed never hold.
static int read_state_value(const group_reading_t &g, const key_row_t<control_config_t> &row,
                            control_config_t &control)
{
    if (read_int_key(g, row, control) < 0)
        return -1;
    if ((control.stateValue & ~control.stateMask) != 0)
        return out_of_range(g.group, row.name);
    return 0;
}

static const char *const actionCoils[] = {"RunForwardCoil", "RunReverseCoil", "StopCoil"};

// One coil per action replaces the run and direction coils: a file that gives any of the
// action coils is read as that kind.
static bool action_coils_given(QSettings &settings)
{
    for (const char *name : actionCoils) {
        if (settings.contains(name))
            return true;
    }
    return false;
}

// The run or direction coil: required, unless the action coils are given, beside which it is
// refused.
static int read_run_direction_coil(const group_reading_t &g, const key_row_t<control_config_t> &row,
                                   control_config_t &control)
{
    if (!action_coils_given(g.settings))
        return read_int_key(g, row, control);
    if (g.settings.contains(row.name))
        return wrong_or_missing(g.group, row.name);
    return 0;
}

static key_row_t<control_config_t> run_direction_coil_key(const char *name,
                                                          int control_config_t::*field)
{
    key_row_t<control_config_t> row = listed_when_given(word_key(name, "", field));
    row.read = read_run_direction_coil;
    return row;
}

// All three or none. Each is another coil: one coil for two actions would run the spindle on a
// stop command, or the wrong way.
static int read_action_coil(const group_reading_t &g, const key_row_t<control_config_t> &row,
                            control_config_t &control)
{
    if (!action_coils_given(g.settings))
        return 0;
    if (read_int_key(g, row, control) < 0)
        return -1;
    // The coils read before this one, in the table's order.
    for (int control_config_t::*field :
         {&control_config_t::runForwardCoil, &control_config_t::runReverseCoil}) {
        if (field == row.field)
            break;
        if (control.*field == control.*row.field)
            return out_of_range(g.group, row.name);
    }
    return 0;
}

static key_row_t<control_config_t> action_coil_key(const char *name, int control_config_t::*field)
{
    key_row_t<control_config_t> row = listed_when_given(word_key(name, "", field));
    row.read = read_action_coil;
    return row;
}

static key_row_t<control_config_t> direction_address_key()
{
    key_row_t<control_config_t> row =
        listed_when_given(word_key("DirectionAddress", "", &control_config_t::directionAddress));
    row.read = read_direction_address;
    return row;
}

static key_row_t<control_config_t> state_address_key()
{
    key_row_t<control_config_t> row =
        listed_when_given(word_key("StateAddress", "", &control_config_t::stateAddress));
    row.read = read_given_key<control_config_t>;
    return row;
}

static key_row_t<control_config_t> state_value_key()
{
    key_row_t<control_config_t> row =
        listed_when_given(word_key("StateValue", "0", &control_config_t::stateValue));
    row.read = read_state_value;
    return row;
}

typedef control_config_t ctl_t;
static const key_row_t<control_config_t> controlKeys[] = {
    only_if(modbus_line<ctl_t>,
            code_key("6",
                     {MODBUS_FC_WRITE_SINGLE_COIL, MODBUS_FC_WRITE_SINGLE_REGISTER,
                      MODBUS_FC_WRITE_MULTIPLE_COILS, MODBUS_FC_WRITE_MULTIPLE_REGISTERS},
                     &ctl_t::functionCode)),
    only_if(register_control, word_key("Address", "", &ctl_t::address)),
    only_if(register_control, word_key("RunForwardValue", "", &ctl_t::runForwardValue)),
    only_if(register_control, word_key("RunReverseValue", "", &ctl_t::runReverseValue)),
    only_if(register_control,
            listed_if(fault_reset_value_set,
                      fault_reset_key("FaultResetValue", &ctl_t::faultResetValue))),
    only_if(register_control, word_key("StopValue", "", &ctl_t::stopValue)),
    only_if(register_control, fault_reset_address_key()),
    only_if(register_control, direction_address_key()),
    only_if(register_control,
            refused_unless(has_direction_address,
                           listed_when_given(word_key("ForwardValue", "0", &ctl_t::forwardValue)))),
    only_if(register_control,
            refused_unless(has_direction_address,
                           listed_when_given(word_key("ReverseValue", "1", &ctl_t::reverseValue)))),
    only_if(register_control,
            listed_when_given(own_key<ctl_t>("StartSequence", read_start_sequence))),
    only_if(register_control, refused_unless(has_start_sequence, state_address_key())),
    only_if(register_control,
            refused_unless(has_state_address,
                           listed_when_given(word_key("StateMask", "0xFFFF", &ctl_t::stateMask)))),
    only_if(register_control, refused_unless(has_state_address, state_value_key())),
    only_if(coil_control, run_direction_coil_key("RunCoil", &ctl_t::runCoil)),
    only_if(coil_control, run_direction_coil_key("DirectionCoil", &ctl_t::directionCoil)),
    only_if(coil_control, listed_if(fault_reset_coil_set,
                                    fault_reset_key("FaultResetCoil", &ctl_t::faultResetCoil))),
    only_if(coil_control, action_coil_key("RunForwardCoil", &ctl_t::runForwardCoil)),
    only_if(coil_control, action_coil_key("RunReverseCoil", &ctl_t::runReverseCoil)),
    only_if(coil_control, action_coil_key("StopCoil", &ctl_t::stopCoil)),
    // The HY drive takes one control byte by its own function 0x03, and knows no fault reset.
    refused_on_hy<ctl_t>("FunctionCode"),
    refused_on_hy<ctl_t>("Address"),
    byte_key("RunForwardValue", 0xFF, &ctl_t::runForwardValue, SHOW_HEX_BYTE),
    byte_key("RunReverseValue", 0xFF, &ctl_t::runReverseValue, SHOW_HEX_BYTE),
    byte_key("StopValue", 0xFF, &ctl_t::stopValue, SHOW_HEX_BYTE),
    refused_on_hy<ctl_t>("FaultResetValue"),
    refused_on_hy<ctl_t>("FaultResetAddress"),
    refused_on_hy<ctl_t>("RunCoil"),
    refused_on_hy<ctl_t>("DirectionCoil"),
    refused_on_hy<ctl_t>("FaultResetCoil"),
    refused_on_hy<ctl_t>("DirectionAddress"),
    refused_on_hy<ctl_t>("ForwardValue"),
    refused_on_hy<ctl_t>("ReverseValue"),
    refused_on_hy<ctl_t>("StartSequence"),
    refused_on_hy<ctl_t>("StateAddress"),
    refused_on_hy<ctl_t>("StateMask"),
    refused_on_hy<ctl_t>("StateValue"),
    refused_on_hy<ctl_t>("RunForwardCoil"),
    refused_on_hy<ctl_t>("RunReverseCoil"),
    refused_on_hy<ctl_t>("StopCoil"),
};

// A flag: 0 (the default) or 1.
template <typename R> static key_row_t<R> flag_key(const char *name, int R::*field)
{
    return int_key<R>(name, "0", DECIMAL, 0, 1, field, SHOW_DECIMAL);
}

typedef spindle_in_config_t in_t;
static const key_row_t<spindle_in_config_t> rpmInKeys[] = {
    only_if(modbus_line<in_t>,
            code_key("6", {MODBUS_FC_WRITE_SINGLE_REGISTER, MODBUS_FC_WRITE_MULTIPLE_REGISTERS},
                     &in_t::functionCode)),
    only_if(modbus_line<in_t>, word_key("Address", "", &in_t::address)),
    // The HY drive takes the frequency by its own function 0x05, at no address.
    refused_on_hy<in_t>("FunctionCode"),
    refused_on_hy<in_t>("Address"),
    scale_key("Multiplier", &spindle_in_config_t::multiplier),
    scale_key("Divider", &spindle_in_config_t::divider),
    // The HY drive takes the direction in its control byte alone.
    only_if(modbus_line<in_t>, listed_when_given(flag_key("Signed", &in_t::isSigned))),
    refused_on_hy<in_t>("Signed"),
};

// Two registers from Address on: the second one must exist.
template <typename R>
static int read_words(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    if (read_int_key(g, row, record) < 0)
        return -1;
    if (record.words == 2 && record.address == wordMax)
        return out_of_range(g.group, row.name);
    return 0;
}

template <typename R> static key_row_t<R> words_key(key_reader_t<R> read)
{
    key_row_t<R> row =
        listed_when_given(int_key<R>("Words", "1", DECIMAL, 1, 2, &R::words, SHOW_DECIMAL));
    row.read = read;
    return row;
}

// The order of a value's two registers, in any letter case; with one register there is none to
// give.
template <typename R>
static int read_word_order(const group_reading_t &g, const key_row_t<R> &row, R &record)
{
    if (!g.settings.contains(row.name))
        return 0;
    if (record.words != 2)
        return wrong_or_missing(g.group, row.name);
    const QString text = text_value(g.settings, row.name, "");
    if (text.compare(QLatin1String("HighFirst"), Qt::CaseInsensitive) == 0)
        record.wordOrder = wordOrderHighFirst;
    else if (text.compare(QLatin1String("LowFirst"), Qt::CaseInsensitive) == 0)
        record.wordOrder = wordOrderLowFirst;
    else
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", record.wordOrder == wordOrderLowFirst ? "LowFirst" : "HighFirst");
    return 0;
}

template <typename R> static key_row_t<R> word_order_key()
{
    return listed_when_given(own_key<R>("WordOrder", read_word_order<R>));
}

typedef spindle_out_config_t out_t;
static const key_row_t<spindle_out_config_t> rpmOutKeys[] = {
    only_if(modbus_line<out_t>, word_key("Address", "", &out_t::address)),
    // On an HY line the address is the status index that function 0x04 reads.
    byte_key("Address", hyLastStatus, &out_t::address, SHOW_DECIMAL),
    scale_key("Multiplier", &spindle_out_config_t::multiplier),
    scale_key("Divider", &spindle_out_config_t::divider),
    only_if(modbus_line<out_t>,
            listed_when_given(
                code_key("3", {MODBUS_FC_READ_HOLDING_REGISTERS, MODBUS_FC_READ_INPUT_REGISTERS},
                         &spindle_out_config_t::functionCode))),
    refused_on_hy<out_t>("FunctionCode"),
    listed_when_given(flag_key("Signed", &spindle_out_config_t::isSigned)),
    // The HY drive's status values are one word each.
    only_if(modbus_line<out_t>, words_key<out_t>(read_words<out_t>)),
    only_if(modbus_line<out_t>, word_order_key<out_t>()),
    refused_on_hy<out_t>("Words"),
    refused_on_hy<out_t>("WordOrder"),
};

// Opens a predefined group, heads its listing and reads its rows.
template <typename R, size_t N>
static int load_group(QSettings &settings, const QString &group, const char *heading,
                      const key_row_t<R> (&rows)[N], R &record)
{
    begin_group(settings, group);
    if (checkFlag)
        printf(heading, qPrintable(group));
    if (read_keys({settings, group, nullptr, nullptr}, rows, record) < 0)
        return -1;
    settings.endGroup();
    return 0;
}

int load_common_group(QSettings &settings, common_config_t &common)
{
    return load_group(settings, groupCommon, "[%s]\n", commonKeys, common);
}

int load_rs485_group(QSettings &settings, rs485_config_t &rs485)
{
    return load_group(settings, groupRs485, "\n[%s]\n", rs485Keys, rs485);
}

int load_ctrl_group(QSettings &settings, control_config_t &control)
{
    return load_group(settings, groupControl, "\n[%s]\n", controlKeys, control);
}

int load_rpm_in_group(QSettings &settings, spindle_in_config_t &rpmIn)
{
    return load_group(settings, groupRpmIn, "\n[%s]\n", rpmInKeys, rpmIn);
}

int load_rpm_out_group(QSettings &settings, spindle_out_config_t &rpmOut)
{
    return load_group(settings, groupRpmOut, "\n[%s]\n", rpmOutKeys, rpmOut);
}

static int read_pin_type(const group_reading_t &g, const key_row_t<user_config_t> &row,
                         user_config_t &user)
{
    const QString type = text_value(g.settings, row.name, "").toLower();
    if (type.isEmpty())
        return wrong_or_missing(g.group, row.name);
    if (type == "bit")
        user.pinType = pinTypeBit;
    else if (type == "float")
        user.pinType = pinTypeFloat;
    else if (type == "s32")
        user.pinType = pinTypeS32;
    else if (type == "u32")
        user.pinType = pinTypeU32;
    else
        return out_of_range(g.group, row.name);
    list_key(row.name, "%s\n", utf8Printable(type));
    return 0;
}

static int read_pin_name(const group_reading_t &g, const key_row_t<user_config_t> &row,
                         user_config_t &user)
{
    user.pinName = text_value(g.settings, row.name, "");
    if (user.pinName.isEmpty() || !is_hal_name(user.pinName) || pin_name_taken(user, *g.taken) ||
        !fit_hal_names(user_pin_names(*g.componentName, user)))
        return wrong_or_missing(g.group, row.name);
    list_key(row.name, "%s\n", utf8Printable(user.pinName));
    return 0;
}

// Holding and input registers are read alike; coils and discrete inputs are bits. Every value
// of an HY drive is read as a register is.
static bool register_parameter(const user_config_t &user)
{
    return !is_coil_parameter(user);
}

static bool hy_status(const user_config_t &user)
{
    return hy_line(user) && user.functionCode == hyReadStatus;
}

static bool hy_parameter(const user_config_t &user)
{
    return hy_line(user) && user.functionCode == hyReadParameter;
}

static bool hy_control_status(const user_config_t &user)
{
    return hy_line(user) && user.functionCode == hyWriteControl;
}

static bool bit_register(const user_config_t &user)
{
    return register_parameter(user) && user.pinType == pinTypeBit;
}

static bool scaled_register(const user_config_t &user)
{
    return register_parameter(user) && user.pinType != pinTypeBit;
}

// Only a float or s32 pin can show a negative value; a sign elsewhere would be lost or
// meaningless, so Signed=1 there is refused rather than ignored.
static int read_signed(const group_reading_t &g, const key_row_t<user_config_t> &row,
                       user_config_t &user)
{
    if (read_int_key(g, row, user) < 0)
        return -1;
    const bool signable =
        scaled_register(user) && (user.pinType == pinTypeFloat || user.pinType == pinTypeS32);
    if (user.isSigned && !signable)
        return out_of_range(g.group, row.name);
    return 0;
}

static key_row_t<user_config_t> user_signed_key()
{
    key_row_t<user_config_t> row = listed_when_given(flag_key("Signed", &user_config_t::isSigned));
    row.read = read_signed;
    return row;
}

// Two registers make one value only for a pin that shows a number: a bit tests one register,
// and a coil or discrete input is no register at all.
static int read_user_words(const group_reading_t &g, const key_row_t<user_config_t> &row,
                           user_config_t &user)
{
    if (read_words(g, row, user) < 0)
        return -1;
    if (user.words == 2 && !scaled_register(user))
        return out_of_range(g.group, row.name);
    return 0;
}

typedef user_config_t user_t;
static const key_row_t<user_config_t> userKeys[] = {
    only_if(modbus_line<user_t>,
            code_key("3",
                     {MODBUS_FC_READ_COILS, MODBUS_FC_READ_DISCRETE_INPUTS,
                      MODBUS_FC_READ_HOLDING_REGISTERS, MODBUS_FC_READ_INPUT_REGISTERS},
                     &user_t::functionCode)),
    // On an HY line: 4 a status index, 1 a PD parameter, 3 the control-status byte that the
    // drive answers each control byte with (read from that reply, at no address).
    only_if(hy_line<user_t>,
            code_key("", {hyReadParameter, hyWriteControl, hyReadStatus}, &user_t::functionCode)),
    only_if(modbus_line<user_t>, word_key("Address", "", &user_t::address)),
    only_if(hy_status, byte_key("Address", hyLastStatus, &user_t::address, SHOW_DECIMAL)),
    only_if(hy_parameter, byte_key("Address", hyLastParameter, &user_t::address, SHOW_DECIMAL)),
    only_if(hy_control_status, refused_on_hy<user_t>("Address")),
    only_if(register_parameter, own_key<user_config_t>("PinType", read_pin_type)),
    only_if(bit_register, word_key("BitMask", "0xFFFF", &user_config_t::bitMask)),
    only_if(scaled_register, scale_key("Multiplier", &user_config_t::multiplier)),
    only_if(scaled_register, scale_key("Divider", &user_config_t::divider)),
    own_key<user_config_t>("PinName", read_pin_name),
    user_signed_key(),
    only_if(modbus_line<user_t>, words_key<user_t>(read_user_words)),
    only_if(modbus_line<user_t>, word_order_key<user_t>()),
    refused_on_hy<user_t>("Words"),
    refused_on_hy<user_t>("WordOrder"),
};

// GROUPNAME is the name as QSettings knows it; the heading, the messages and the record hold
// it as the file writes it.
static int read_user_group(QSettings &settings, const QString &groupName,
                           QVector<user_config_t> &vector, QSet<QString> &taken,
                           const QString &componentName, protocol_t protocol)
{
    settings.beginGroup(groupName);
    const QString shown = utf8_text(groupName);
    if (checkFlag)
        printf("\n[%s]\n", utf8Printable(shown));

    user_config_t user;
    user.groupName = shown;
    user.protocol = protocol;
    if (read_keys({settings, shown, &taken, &componentName}, userKeys, user) < 0)
        return -1;

    vector.append(user);
    take_pin_names(user, taken);
    settings.endGroup();
    return 0;
}

int load_user_group(QSettings &settings, const QString &groupName, QVector<user_config_t> &vector)
{
    QSet<QString> taken = taken_pin_names(vector);
    // Without a [Common] at hand the pins belong to the component of the default name.
    return read_user_group(settings, groupName, vector, taken, exeName, protocolModbus);
}

// Finds a predefined group in the list, without regard to letter case, and takes it out.
static int take_group(QStringList &groups, const QString &name)
{
    if (!groups.contains(name, Qt::CaseInsensitive)) {
        fprintf(stderr, "Group not found: %s\n", utf8Printable(name));
        return -1;
    }
    remove(groups, name);
    return 0;
}

template <typename R, size_t N> static QStringList key_names(const key_row_t<R> (&rows)[N])
{
    QStringList names;
    for (const key_row_t<R> &row : rows)
        names.append(QLatin1String(row.name));
    return names;
}

// The keys that the lint knows are those of the readers' tables, and only those.
static QVector<known_group_t> known_groups()
{
    return {{groupCommon, key_names(commonKeys)},
            {groupRs485, key_names(rs485Keys)},
            {groupControl, key_names(controlKeys)},
            {groupRpmIn, key_names(rpmInKeys)},
            {groupRpmOut, key_names(rpmOutKeys)}};
}

// The bytes of the file NAME, or -1 after the one message that says why there are none. Only
// a regular file is opened: opening a FIFO waits for a writer, and a device has no end.
static int read_file_bytes(const QByteArray &name, QByteArray &bytes)
{
    const char *shown = name.constData();
    struct stat status;
    if (stat(shown, &status) < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fprintf(stderr, "File not found: %s\n", shown);
        else
            fprintf(stderr, "File cannot be read: %s (%s)\n", shown, strerror(errno));
        return -1;
    }
    const char *kind = nullptr;
    if (S_ISDIR(status.st_mode))
        kind = "a directory";
    else if (S_ISFIFO(status.st_mode))
        kind = "a FIFO";
    else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        kind = "a device";
    else if (!S_ISREG(status.st_mode))
        kind = "not a regular file";
    if (kind) {
        fprintf(stderr, "File is %s: %s\n", kind, shown);
        return -1;
    }
    // Should the path have become a FIFO since, the open does not wait for a writer either.
    const int fd = open(shown, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "File cannot be read: %s (%s)\n", shown, strerror(errno));
        return -1;
    }
    char buffer[65536];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            fprintf(stderr, "File cannot be read: %s (%s)\n", shown, strerror(errno));
            close(fd);
            return -1;
        }
        bytes.append(buffer, int(count));
    }
    close(fd);
    if (bytes.isEmpty()) {
        fprintf(stderr, "File is empty: %s\n", shown);
        return -1;
    }
    return 0;
}

int load_config(const QString &fileName, main_config_t &config, QVector<user_config_t> &userConfig)
{
    const QByteArray path = file_name_bytes(fileName);
    QByteArray text, clean;
    if (read_file_bytes(path, text) < 0 ||
        lint_config(text, path, known_groups(), key_names(userKeys), clean) < 0)
        return -1;

    // QSettings reads only from a file: it gets a private copy without the comment lines, so
    // that no '#' line can hide a key from it.
    const QString folder = QDir::tempPath();
    QTemporaryFile copy(folder + "/tornix-XXXXXX.ini");
    if (!copy.open() || copy.write(clean) != clean.size() || !copy.flush()) {
        fprintf(stderr, "File cannot be copied for reading into %s: %s (%s)\n",
                file_name_bytes(folder).constData(), path.constData(),
                utf8Printable(copy.errorString()));
        return -1;
    }
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    QStringList groups = settings.childGroups();

    if (take_group(groups, groupCommon) < 0 || load_common_group(settings, config.common) < 0 ||
        take_group(groups, groupRs485) < 0 || load_rs485_group(settings, config.rs485) < 0)
        return -1;
    // The groups after [RS485] read their keys as its protocol says.
    const protocol_t protocol = config.rs485.protocol;
    config.control.protocol = protocol;
    config.rpmIn.protocol = protocol;
    config.rpmOut.protocol = protocol;
    if (protocol == protocolHy)
        config.rpmOut.functionCode = hyReadStatus;
    if (take_group(groups, groupControl) < 0 || load_ctrl_group(settings, config.control) < 0 ||
        take_group(groups, groupRpmIn) < 0 || load_rpm_in_group(settings, config.rpmIn) < 0 ||
        take_group(groups, groupRpmOut) < 0 || load_rpm_out_group(settings, config.rpmOut) < 0)
        return -1;

    const QStringList userGroups = groups;
    QSet<QString> taken = taken_pin_names(userConfig);
    for (const QString &name : userGroups) {
        // QSettings lists the top level as a group without a name when a key there begins
        // with a slash ("/Address=1", or a [/] section): no group of the file has that name.
        if (name.isEmpty())
            continue;
        if (read_user_group(settings, name, userConfig, taken, config.common.componentName,
                            protocol) < 0)
            return -1;
    }

    if (checkFlag)
        puts("\n--- Config file is OK ---");
    return 0;
}
