// Reads the INI configuration file, validates every key and, in check mode, lists what it accepts.
#include "load-config.h"
#include "globals.h"
#include "pins.h"

#include <QFile>
#include <QSet>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

enum syntax_t { DECIMAL, DECIMAL_OR_HEX };

static const QString groupCommon = "Common";
static const QString groupRs485 = "RS485";
static const QString groupControl = "Control";
static const QString groupRpmIn = "SpindleRpmIn";
static const QString groupRpmOut = "SpindleRpmOut";

static const int wordMax = 0xFFFF;

static int wrong_or_missing(const QString &group, const char *key)
{
    fprintf(stderr, "[%s]:%s - parameter is wrong or missing!\n", qPrintable(group), key);
    return -1;
}

static int out_of_range(const QString &group, const char *key)
{
    fprintf(stderr, "[%s]:%s - parameter is out of range!\n", qPrintable(group), key);
    return -1;
}

__attribute__((format(printf, 1, 2))) static void check_line(const char *format, ...)
{
    if (!checkFlag)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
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

// A function code is one of a few values, so it is tested against a list.
static int read_function_code(QSettings &settings, const QString &group, const char *def,
                              std::initializer_list<int> valid, int &field)
{
    if (read_int(settings, group, "FunctionCode", def, DECIMAL_OR_HEX, INT_MIN, INT_MAX, field) < 0)
        return -1;
    for (int code : valid) {
        if (field == code) {
            check_line("%s\t\t: 0x%02X (%d)\n", "FunctionCode", field, field);
            return 0;
        }
    }
    return out_of_range(group, "FunctionCode");
}

// A fault reset value or coil is a 16-bit number, or the marker of a feature left off.
static int read_fault_reset(QSettings &settings, const QString &group, const char *key, int &field)
{
    if (read_int(settings, group, key, "131071", DECIMAL_OR_HEX, INT_MIN, INT_MAX, field) < 0)
        return -1;
    if (field == faultResetNotSet)
        return 0;
    if (field < 0 || field > wordMax)
        return out_of_range(group, key);
    check_line("%s\t\t: 0x%04X (%d)\n", key, field, field);
    return 0;
}

// Names that become parts of HAL names and of halcmd lines: no blank, no control character
// and nothing that halcmd takes for a comment or a quote.
static bool is_hal_name(const QString &name)
{
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == '#' || c == '"' ||
            c == '\'')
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

int load_common_group(QSettings &settings, common_config_t &common)
{
    const QString &group = groupCommon;
    begin_group(settings, group);
    if (checkFlag)
        printf("[%s]\n", qPrintable(group));

    const QVariant nameValue = settings.value("ComponentName", exeName);
    // A comma makes QSettings deliver a list, whose text is empty: refuse it, never fall back.
    if (nameValue.userType() == QMetaType::QStringList)
        return wrong_or_missing(group, "ComponentName");
    QString name = nameValue.toString();
    if (name.isEmpty())
        name = exeName;
    if (!is_hal_name(name))
        return wrong_or_missing(group, "ComponentName");
    common.componentName = name;
    check_line("%s\t\t: %s\n", "ComponentName", qPrintable(name));

    if (read_int(settings, group, "MaxSpeedRPM", "", DECIMAL, 1, INT_MAX, common.maxSpeedRpm) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "MaxSpeedRPM", common.maxSpeedRpm);

    if (read_int(settings, group, "MinSpeedRPM", "", DECIMAL, 1, common.maxSpeedRpm,
                 common.minSpeedRpm) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "MinSpeedRPM", common.minSpeedRpm);

    bool ok = false;
    const double threshold = settings.value("AtSpeedThreshold", "0.05").toDouble(&ok);
    if (!ok)
        return wrong_or_missing(group, "AtSpeedThreshold");
    common.atSpeedThreshold = threshold;
    // Written so that NaN, for which every comparison is false, is out of range too.
    if (!(threshold >= 0.0 && threshold <= 1.0))
        return out_of_range(group, "AtSpeedThreshold");
    check_line("%s\t: %.2f\n", "AtSpeedThreshold", threshold);

    settings.endGroup();
    return 0;
}

int load_rs485_group(QSettings &settings, rs485_config_t &rs485)
{
    const QString &group = groupRs485;
    begin_group(settings, group);
    if (checkFlag)
        printf("\n[%s]\n", qPrintable(group));

    if (read_int(settings, group, "SlaveAddress", "", DECIMAL_OR_HEX, 0, 255, rs485.slaveAddress) <
        0)
        return -1;
    check_line("%s\t\t: 0x%02X (%d)\n", "SlaveAddress", rs485.slaveAddress, rs485.slaveAddress);

    rs485.serialDevice = settings.value("SerialDevice", "").toString();
    if (rs485.serialDevice.isEmpty())
        return wrong_or_missing(group, "SerialDevice");
    check_line("%s\t\t: %s\n", "SerialDevice", qPrintable(rs485.serialDevice));

    if (read_int(settings, group, "BaudRate", "", DECIMAL, 1, INT_MAX, rs485.baudRate) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "BaudRate", rs485.baudRate);

    if (read_int(settings, group, "DataBits", "8", DECIMAL, 8, 8, rs485.dataBits) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "DataBits", rs485.dataBits);

    rs485.parity = settings.value("Parity", "N").toString().toUpper();
    if (rs485.parity != "N" && rs485.parity != "E" && rs485.parity != "O")
        return wrong_or_missing(group, "Parity");
    check_line("%s\t\t\t: %s\n", "Parity", qPrintable(rs485.parity));

    if (read_int(settings, group, "StopBits", "1", DECIMAL, 1, 2, rs485.stopBits) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "StopBits", rs485.stopBits);

    if (read_int(settings, group, "LoopDelay", "200", DECIMAL, 0, 10000, rs485.loopDelay) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "LoopDelay", rs485.loopDelay);

    if (read_int(settings, group, "ProtocolDelay", "4", DECIMAL, 0, 100, rs485.protocolDelay) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "ProtocolDelay", rs485.protocolDelay);

    if (read_int(settings, group, "IsConnectedDelay", "10", DECIMAL, 1, 100,
                 rs485.isConnectedDelay) < 0)
        return -1;
    check_line("%s\t: %d\n", "IsConnectedDelay", rs485.isConnectedDelay);

    const QStringList items = settings.value("ConnectionErrorList", "").toStringList();
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;
        int code;
        if (!to_int(item, DECIMAL_OR_HEX, code))
            return wrong_or_missing(group, "ConnectionErrorList");
        rs485.connectionErrorList.append(code);
    }
    const QVector<int> &codes = rs485.connectionErrorList;
    if (!codes.isEmpty()) {
        check_line("%s\t: ", "ConnectionErrorList");
        for (int i = 0; i < codes.size(); i++)
            check_line(i + 1 < codes.size() ? "%d, " : "%d\n", codes[i]);
    }

    if (read_int(settings, group, "ConnectionDelay", "1000", DECIMAL, 0, 10000,
                 rs485.connectionDelay) < 0)
        return -1;
    if (!codes.isEmpty())
        check_line("%s\t\t: %d\n", "ConnectionDelay", rs485.connectionDelay);

    settings.endGroup();
    return 0;
}

int load_ctrl_group(QSettings &settings, control_config_t &control)
{
    const QString &group = groupControl;
    begin_group(settings, group);
    if (checkFlag)
        printf("\n[%s]\n", qPrintable(group));

    if (read_function_code(settings, group, "6",
                           {MODBUS_FC_WRITE_SINGLE_COIL, MODBUS_FC_WRITE_SINGLE_REGISTER,
                            MODBUS_FC_WRITE_MULTIPLE_COILS, MODBUS_FC_WRITE_MULTIPLE_REGISTERS},
                           control.functionCode) < 0)
        return -1;

    if (!is_coil_control(control)) {
        if (read_int(settings, group, "Address", "", DECIMAL_OR_HEX, 0, wordMax, control.address) <
            0)
            return -1;
        check_line("%s\t\t\t: 0x%04X (%d)\n", "Address", control.address, control.address);

        if (read_int(settings, group, "RunForwardValue", "", DECIMAL_OR_HEX, 0, wordMax,
                     control.runForwardValue) < 0)
            return -1;
        check_line("%s\t\t: 0x%04X (%d)\n", "RunForwardValue", control.runForwardValue,
                   control.runForwardValue);

        if (read_int(settings, group, "RunReverseValue", "", DECIMAL_OR_HEX, 0, wordMax,
                     control.runReverseValue) < 0)
            return -1;
        check_line("%s\t\t: 0x%04X (%d)\n", "RunReverseValue", control.runReverseValue,
                   control.runReverseValue);

        if (read_fault_reset(settings, group, "FaultResetValue", control.faultResetValue) < 0)
            return -1;

        if (read_int(settings, group, "StopValue", "", DECIMAL_OR_HEX, 0, wordMax,
                     control.stopValue) < 0)
            return -1;
        check_line("%s\t\t: 0x%04X (%d)\n", "StopValue", control.stopValue, control.stopValue);
    } else {
        if (read_int(settings, group, "RunCoil", "", DECIMAL_OR_HEX, 0, wordMax, control.runCoil) <
            0)
            return -1;
        check_line("%s\t\t\t: 0x%04X (%d)\n", "RunCoil", control.runCoil, control.runCoil);

        if (read_int(settings, group, "DirectionCoil", "", DECIMAL_OR_HEX, 0, wordMax,
                     control.directionCoil) < 0)
            return -1;
        check_line("%s\t\t: 0x%04X (%d)\n", "DirectionCoil", control.directionCoil,
                   control.directionCoil);

        if (read_fault_reset(settings, group, "FaultResetCoil", control.faultResetCoil) < 0)
            return -1;
    }

    settings.endGroup();
    return 0;
}

// Multiplier and Divider of a scale: whole numbers of at least 1.
static int read_scale(QSettings &settings, const QString &group, int &multiplier, int &divider)
{
    if (read_int(settings, group, "Multiplier", "1", DECIMAL, 1, INT_MAX, multiplier) < 0)
        return -1;
    check_line("%s\t\t: %d\n", "Multiplier", multiplier);

    if (read_int(settings, group, "Divider", "1", DECIMAL, 1, INT_MAX, divider) < 0)
        return -1;
    check_line("%s\t\t\t: %d\n", "Divider", divider);
    return 0;
}

static int read_address(QSettings &settings, const QString &group, int &address)
{
    if (read_int(settings, group, "Address", "", DECIMAL_OR_HEX, 0, wordMax, address) < 0)
        return -1;
    check_line("%s\t\t\t: 0x%04X (%d)\n", "Address", address, address);
    return 0;
}

int load_rpm_in_group(QSettings &settings, spindle_in_config_t &rpmIn)
{
    const QString &group = groupRpmIn;
    begin_group(settings, group);
    if (checkFlag)
        printf("\n[%s]\n", qPrintable(group));

    if (read_function_code(settings, group, "6",
                           {MODBUS_FC_WRITE_SINGLE_REGISTER, MODBUS_FC_WRITE_MULTIPLE_REGISTERS},
                           rpmIn.functionCode) < 0 ||
        read_address(settings, group, rpmIn.address) < 0 ||
        read_scale(settings, group, rpmIn.multiplier, rpmIn.divider) < 0)
        return -1;

    settings.endGroup();
    return 0;
}

int load_rpm_out_group(QSettings &settings, spindle_out_config_t &rpmOut)
{
    const QString &group = groupRpmOut;
    begin_group(settings, group);
    if (checkFlag)
        printf("\n[%s]\n", qPrintable(group));

    if (read_address(settings, group, rpmOut.address) < 0 ||
        read_scale(settings, group, rpmOut.multiplier, rpmOut.divider) < 0)
        return -1;

    settings.endGroup();
    return 0;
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
    for (const QString &word : user_pin_words(user)) {
        if (taken.contains(word))
            return true;
    }
    return false;
}

static int read_user_group(QSettings &settings, const QString &groupName,
                           QVector<user_config_t> &vector, QSet<QString> &taken)
{
    const QString &group = groupName;
    settings.beginGroup(group);
    if (checkFlag)
        printf("\n[%s]\n", qPrintable(group));

    user_config_t user;
    user.groupName = groupName;

    if (read_function_code(settings, group, "3",
                           {MODBUS_FC_READ_COILS, MODBUS_FC_READ_HOLDING_REGISTERS},
                           user.functionCode) < 0 ||
        read_address(settings, group, user.address) < 0)
        return -1;

    if (user.functionCode == MODBUS_FC_READ_HOLDING_REGISTERS) {
        const QString type = settings.value("PinType", "").toString().toLower();
        if (type.isEmpty())
            return wrong_or_missing(group, "PinType");
        if (type == "bit")
            user.pinType = pinTypeBit;
        else if (type == "float")
            user.pinType = pinTypeFloat;
        else if (type == "s32")
            user.pinType = pinTypeS32;
        else if (type == "u32")
            user.pinType = pinTypeU32;
        else
            return out_of_range(group, "PinType");
        check_line("%s\t\t\t: %s\n", "PinType", qPrintable(type));

        if (user.pinType == pinTypeBit) {
            if (read_int(settings, group, "BitMask", "0xFFFF", DECIMAL_OR_HEX, 0, wordMax,
                         user.bitMask) < 0)
                return -1;
            check_line("%s\t\t\t: 0x%04X (%d)\n", "BitMask", user.bitMask, user.bitMask);
        } else if (read_scale(settings, group, user.multiplier, user.divider) < 0) {
            return -1;
        }
    }

    user.pinName = settings.value("PinName", "").toString();
    if (user.pinName.isEmpty() || !is_hal_name(user.pinName) || pin_name_taken(user, taken))
        return wrong_or_missing(group, "PinName");
    check_line("%s\t\t\t: %s\n", "PinName", qPrintable(user.pinName));

    vector.append(user);
    take_pin_names(user, taken);
    settings.endGroup();
    return 0;
}

int load_user_group(QSettings &settings, const QString &groupName, QVector<user_config_t> &vector)
{
    QSet<QString> taken = taken_pin_names(vector);
    return read_user_group(settings, groupName, vector, taken);
}

// Finds a predefined group in the list, without regard to letter case, and takes it out.
static int take_group(QStringList &groups, const QString &name)
{
    if (!groups.contains(name, Qt::CaseInsensitive)) {
        fprintf(stderr, "Group not found: %s\n", qPrintable(name));
        return -1;
    }
    remove(groups, name);
    return 0;
}

int load_config(const QString &fileName, main_config_t &config, QVector<user_config_t> &userConfig)
{
    if (!QFile::exists(fileName)) {
        fprintf(stderr, "File not found: %s\n", qPrintable(fileName));
        return -1;
    }

    QSettings settings(fileName, QSettings::IniFormat);
    // The first listing decodes every @Variant(...) value of the file, and from a damaged one
    // Qt may read a list size that no memory holds and throw std::bad_alloc: the reader then
    // delivers no group at all, and the program goes on to say so.
    QStringList groups;
    try {
        groups = settings.childGroups();
    } catch (const std::bad_alloc &) {
        groups.clear();
    }

    if (take_group(groups, groupCommon) < 0 || load_common_group(settings, config.common) < 0 ||
        take_group(groups, groupRs485) < 0 || load_rs485_group(settings, config.rs485) < 0 ||
        take_group(groups, groupControl) < 0 || load_ctrl_group(settings, config.control) < 0 ||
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
        if (read_user_group(settings, name, userConfig, taken) < 0)
            return -1;
    }

    if (checkFlag)
        puts("\n--- Config file is OK ---");
    return 0;
}
