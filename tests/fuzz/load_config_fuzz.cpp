// Feeds any bytes to the configuration loader as an INI file, in plain and in check mode, and
// every text that loads to both generators. Besides the sanitizers it aborts when a rejected
// file is not answered with the lint's warnings and exactly one message of the loader or the
// lint, when an accepted one is answered with anything but warnings, when the two modes
// disagree, when a comment line put in front changes what the file says, or when a loaded
// configuration holds a value that no consumer may see.
#include "config.h"
#include "globals.h"
#include "load-config.h"
#include "make-config.h"
#include "read-plan.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

struct capture_t {
    FILE *saved;
    FILE *stream;
    char *text;
    size_t size;
};

struct group_keys_t {
    const char *group;
    const char *const *keys;
};

static const char *const commonKeys[] = {
    "ComponentName", "MaxSpeedRPM", "MinSpeedRPM", "AtSpeedThreshold",
    "StoppedRPM",    "AtSpeedGate", nullptr};
static const char *const rs485Keys[] = {
    "SlaveAddress",    "SerialDevice", "BaudRate",      "DataBits",         "Parity",
    "StopBits",        "LoopDelay",    "ProtocolDelay", "IsConnectedDelay", "ConnectionErrorList",
    "ConnectionDelay", "Protocol",     "TcpAddress",    "ReadBlocks",       nullptr};
static const char *const controlKeys[] = {
    "FunctionCode",      "Address",          "RunForwardValue",
    "RunReverseValue",   "FaultResetValue",  "StopValue",
    "RunCoil",           "DirectionCoil",    "FaultResetCoil",
    "FaultResetAddress", "DirectionAddress", "ForwardValue",
    "ReverseValue",      "StartSequence",    "StateAddress",
    "StateMask",         "StateValue",       "RunForwardCoil",
    "RunReverseCoil",    "StopCoil",         nullptr};
static const char *const rpmInKeys[] = {"FunctionCode", "Address", "Multiplier",
                                        "Divider",      "Signed",  nullptr};
static const char *const rpmOutKeys[] = {"Address", "Multiplier", "Divider",   "FunctionCode",
                                         "Signed",  "Words",      "WordOrder", nullptr};
static const char *const userKeys[] = {"FunctionCode", "Address",   "PinType", "BitMask",
                                       "Multiplier",   "Divider",   "PinName", "Signed",
                                       "Words",        "WordOrder", nullptr};

static const group_keys_t predefinedGroups[] = {{"Common", commonKeys},
                                                {"RS485", rs485Keys},
                                                {"Control", controlKeys},
                                                {"SpindleRpmIn", rpmInKeys},
                                                {"SpindleRpmOut", rpmOutKeys}};

static const char *const badValueEnding = " - parameter is wrong or missing!\n";
static const char *const outOfRangeEnding = " - parameter is out of range!\n";
static const char *const checkEnding = "\n--- Config file is OK ---\n";

static std::string scratchDir;
static unsigned long inputCount;

// The fuzzer's own stderr: while a capture runs, stderr is the capture's stream.
static FILE *realStderr;

__attribute__((format(printf, 1, 2), noreturn)) static void fault(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("load_config_fuzz: ", realStderr);
    vfprintf(realStderr, format, args);
    fputc('\n', realStderr);
    va_end(args);
    abort();
}

// Swaps the stdio stream for a memory buffer; the program writes through stdout and stderr.
static void capture_begin(capture_t &capture, FILE *&stream)
{
    fflush(stream);
    capture.text = nullptr;
    capture.size = 0;
    capture.stream = open_memstream(&capture.text, &capture.size);
    if (!capture.stream)
        fault("open_memstream failed");
    capture.saved = stream;
    stream = capture.stream;
}

static std::string capture_end(capture_t &capture, FILE *&stream)
{
    stream = capture.saved;
    fclose(capture.stream);
    std::string text(capture.text, capture.size);
    free(capture.text);
    return text;
}

static bool starts_with(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

static bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

static bool listed(const char *const *list, const std::string &word)
{
    for (; *list; list++) {
        if (word == *list)
            return true;
    }
    return false;
}

static const char *const *keys_of(const std::string &group)
{
    for (const group_keys_t &entry : predefinedGroups) {
        if (group == entry.group)
            return entry.keys;
    }
    return nullptr;
}

// "[GROUP]:KEY - parameter is ...!\n" with a key that GROUP's reader reads. A user group may
// have any name but none of the predefined ones, which the loader takes out in any case.
static bool key_message(const std::string &text, const char *ending)
{
    if (text[0] != '[' || !ends_with(text, ending))
        return false;
    const std::string head = text.substr(0, text.size() - strlen(ending));
    const size_t colon = head.rfind("]:");
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string group = head.substr(1, colon - 1);
    const std::string key = head.substr(colon + 2);
    // The name of a user group is printed up to its first NUL, so it may look like anything,
    // a predefined group's name included.
    const char *const *keys = keys_of(group);
    return listed(userKeys, key) || (keys && listed(keys, key));
}

// A line of the lint: "FILE:LINE: ", then REST up to the line's end.
static bool lint_line(const std::string &text, const std::string &fileName, std::string &rest)
{
    const std::string head = fileName + ":";
    if (!starts_with(text, head))
        return false;
    size_t at = head.size();
    while (at < text.size() && isdigit(uchar(text[at])))
        at++;
    if (at == head.size() || text.compare(at, 2, ": ") != 0)
        return false;
    rest = text.substr(at + 2);
    // A message ends at its one line end, after a '!' or a question ("Did you mean ...?").
    return (ends_with(rest, "!\n") || ends_with(rest, "?\n")) && rest.find('\n') == rest.size() - 1;
}

// TEXT after the lint's warnings in front of it.
static std::string after_warnings(const std::string &text, const std::string &fileName)
{
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string rest;
        if (!lint_line(text.substr(at, end + 1 - at), fileName, rest) ||
            !starts_with(rest, "warning: "))
            break;
    }
    return text.substr(at);
}

static bool loader_message(const std::string &text, const std::string &fileName)
{
    if (text.empty())
        return false;
    std::string rest;
    if (lint_line(text, fileName, rest))
        return !starts_with(rest, "warning: ");
    for (const char *kind : {"File not found: ", "File is a directory: ", "File is a FIFO: ",
                             "File is a device: ", "File is empty: "}) {
        if (text == kind + fileName + "\n")
            return true;
    }
    for (const group_keys_t &entry : predefinedGroups) {
        if (text == std::string("Group not found: ") + entry.group + "\n")
            return true;
    }
    return key_message(text, badValueEnding) || key_message(text, outOfRangeEnding);
}

static bool word_value(int value)
{
    return value >= 0 && value <= 0xFFFF;
}

static bool fault_reset_value(int value)
{
    return word_value(value) || value == faultResetNotSet;
}

// Words and order of a value that one or two registers from ADDRESS hold.
static bool words_value(int words, word_order_t order, int address)
{
    return (words == 1 && order == wordOrderHighFirst) ||
           (words == 2 && (order == wordOrderHighFirst || order == wordOrderLowFirst) &&
            address < 0xFFFF);
}

static void check_users_loaded(const QVector<user_config_t> &users);

// An HY line takes control bytes, a frequency and status indexes; the keys of Modbus drives
// that need more than one word are refused there, so their fields keep their defaults.
// The read plan of an accepted file: every value once, inside a request of its function that
// Modbus allows, rpm-out's request first.
static void check_plan(const main_config_t &config, const QVector<user_config_t> &users)
{
    const QVector<read_value_t> values = read_values(config, users, true);
    const read_plan_t plan =
        plan_reads(values, config.rs485.protocol == protocolModbus ? config.rs485.readBlocks : 0);
    if (plan.values.size() != values.size())
        fault("the plan reads %d values of %d", int(plan.values.size()), int(values.size()));
    QVector<int> seen(users.size() + 2, 0);
    int next = 0;
    for (const read_request_t &r : plan.requests) {
        const int most = r.function == 1 || r.function == 2 ? maxReadBits : maxReadRegisters;
        if (r.firstValue != next || r.valueCount < 1 || r.count < 1 || r.count > most ||
            r.address + r.count > 0x10000)
            fault("a planned request of %d at %d", r.count, r.address);
        next += r.valueCount;
        for (int i = r.firstValue; i < next; i++) {
            const read_value_t &v = plan.values[i];
            if (!r.noRequest && (v.function != r.function || v.address < r.address ||
                                 v.address + v.count > r.address + r.count))
                fault("a value at %d outside its request at %d", v.address, r.address);
            seen[v.who + 2]++;
        }
    }
    if (plan.values[plan.requests[0].firstValue].who != readRpmOut)
        fault("rpm-out's request is not the first");
    for (int i = 0; i < seen.size(); i++) {
        if (seen[i] > 1 || (i != 0 && seen[i] != 1))
            fault("value %d planned %d times", i - 2, seen[i]);
    }
}

static void check_hy_loaded(const main_config_t &config)
{
    const control_config_t &control = config.control;
    const control_config_t defaults;
    if (control.runForwardValue < 0 || control.runForwardValue > 0xFF ||
        control.runReverseValue < 0 || control.runReverseValue > 0xFF || control.stopValue < 0 ||
        control.stopValue > 0xFF || control.directionAddress != defaults.directionAddress ||
        control.forwardValue != defaults.forwardValue ||
        control.reverseValue != defaults.reverseValue || !control.startSequence.isEmpty() ||
        control.stateAddress != defaults.stateAddress || control.stateMask != defaults.stateMask ||
        control.stateValue != defaults.stateValue || has_action_coils(control) ||
        control.runForwardCoil != valueNotSet || control.runReverseCoil != valueNotSet ||
        control.stopCoil != valueNotSet)
        fault("[Control] accepted on an HY line out of range");
    const spindle_in_config_t &in = config.rpmIn;
    if (in.multiplier < 1 || in.divider < 1 || in.isSigned != 0)
        fault("[SpindleRpmIn] accepted on an HY line out of range");
    const spindle_out_config_t &out = config.rpmOut;
    if (out.functionCode != 4 || out.address < 0 || out.address > 7 || out.multiplier < 1 ||
        out.divider < 1 || (out.isSigned != 0 && out.isSigned != 1) || out.words != 1 ||
        out.wordOrder != wordOrderHighFirst)
        fault("[SpindleRpmOut] accepted on an HY line out of range");
}

// What every consumer of a loaded configuration relies on.
static void check_loaded(const main_config_t &config, const QVector<user_config_t> &users)
{
    const common_config_t &common = config.common;
    if (common.componentName.isEmpty() || common.maxSpeedRpm < 1 || common.minSpeedRpm < 1 ||
        common.minSpeedRpm > common.maxSpeedRpm ||
        !(common.atSpeedThreshold >= 0.0 && common.atSpeedThreshold <= 1.0) ||
        common.stoppedRpm < 0 || (common.atSpeedGate != 0 && common.atSpeedGate != 1))
        fault("[Common] accepted out of range");

    const rs485_config_t &rs485 = config.rs485;
    if (rs485.slaveAddress < 0 || rs485.slaveAddress > 255 || rs485.loopDelay < 0 ||
        rs485.loopDelay > 10000 || rs485.isConnectedDelay < 1 || rs485.isConnectedDelay > 100 ||
        rs485.connectionDelay < 0 || rs485.connectionDelay > 10000)
        fault("[RS485] accepted out of range");
    // A TCP line: a server's address and nothing of a serial line, which would time silences.
    if (is_tcp_line(rs485)) {
        if (rs485.tcpPort < 1 || rs485.tcpPort > 65535 || !rs485.serialDevice.isEmpty() ||
            rs485.baudRate != 0 || rs485.protocolDelay != 0 || rs485.protocol != protocolModbus)
            fault("[RS485] accepted a TCP line with serial settings");
    } else if (rs485.serialDevice.isEmpty() || rs485.baudRate < 300 || rs485.baudRate > 4000000 ||
               rs485.dataBits != 8 ||
               (rs485.parity != "N" && rs485.parity != "E" && rs485.parity != "O") ||
               (rs485.stopBits != 1 && rs485.stopBits != 2) || rs485.protocolDelay < 0 ||
               rs485.protocolDelay > 100) {
        fault("[RS485] accepted out of range");
    }
    if (rs485.readBlocks < 0 || rs485.readBlocks == 1 || rs485.readBlocks > maxReadBits ||
        (rs485.protocol == protocolHy && rs485.readBlocks != 0))
        fault("[RS485] accepted ReadBlocks=%d", rs485.readBlocks);
    check_plan(config, users);

    const control_config_t &control = config.control;
    const spindle_in_config_t &in = config.rpmIn;
    const spindle_out_config_t &out = config.rpmOut;
    if (rs485.protocol == protocolHy) {
        check_hy_loaded(config);
        check_users_loaded(users);
        return;
    }
    switch (control.functionCode) {
    case 6:
    case 16:
        if (!word_value(control.address) || !word_value(control.runForwardValue) ||
            !word_value(control.runReverseValue) || !word_value(control.stopValue) ||
            !fault_reset_value(control.faultResetValue) ||
            !fault_reset_value(control.faultResetAddress))
            fault("[Control] register mode accepted out of range");
        if (control.directionAddress != valueNotSet &&
            (!word_value(control.directionAddress) || control.directionAddress == control.address))
            fault("[Control] accepted direction register %d", control.directionAddress);
        if (!word_value(control.forwardValue) || !word_value(control.reverseValue) ||
            (control.directionAddress == valueNotSet &&
             (control.forwardValue != 0 || control.reverseValue != 1)))
            fault("[Control] accepted direction words %d, %d", control.forwardValue,
                  control.reverseValue);
        if (control.startSequence.size() > 16)
            fault("[Control] accepted %d start words", int(control.startSequence.size()));
        for (int word : control.startSequence) {
            if (!word_value(word))
                fault("[Control] accepted start word %d", word);
        }
        if (control.stateAddress != valueNotSet &&
            (!word_value(control.stateAddress) || control.startSequence.isEmpty()))
            fault("[Control] accepted state register %d", control.stateAddress);
        if (!word_value(control.stateMask) || !word_value(control.stateValue) ||
            (control.stateValue & ~control.stateMask) != 0 ||
            (control.stateAddress == valueNotSet &&
             (control.stateMask != 0xFFFF || control.stateValue != 0)))
            fault("[Control] accepted state 0x%X under mask 0x%X", control.stateValue,
                  control.stateMask);
        break;
    case 5:
    case 15:
        if (!fault_reset_value(control.faultResetCoil))
            fault("[Control] coil mode accepted out of range");
        // The run and direction coils, or three other coils, one per action.
        if (has_action_coils(control)) {
            if (!word_value(control.runForwardCoil) || !word_value(control.runReverseCoil) ||
                !word_value(control.stopCoil) || control.runForwardCoil == control.runReverseCoil ||
                control.stopCoil == control.runForwardCoil ||
                control.stopCoil == control.runReverseCoil)
                fault("[Control] accepted action coils %d, %d, %d", control.runForwardCoil,
                      control.runReverseCoil, control.stopCoil);
        } else if (!word_value(control.runCoil) || !word_value(control.directionCoil) ||
                   control.runReverseCoil != valueNotSet || control.stopCoil != valueNotSet) {
            fault("[Control] coil mode accepted out of range");
        }
        break;
    default:
        fault("[Control] accepted function code %d", control.functionCode);
    }

    if ((in.functionCode != 6 && in.functionCode != 16) || !word_value(in.address) ||
        in.multiplier < 1 || in.divider < 1 || (in.isSigned != 0 && in.isSigned != 1))
        fault("[SpindleRpmIn] accepted out of range");
    if (!word_value(out.address) || out.multiplier < 1 || out.divider < 1 ||
        (out.functionCode != 3 && out.functionCode != 4) ||
        (out.isSigned != 0 && out.isSigned != 1) ||
        !words_value(out.words, out.wordOrder, out.address))
        fault("[SpindleRpmOut] accepted out of range");
    check_users_loaded(users);
}

static void check_users_loaded(const QVector<user_config_t> &users)
{
    for (const user_config_t &user : users) {
        const QByteArray name = user.groupName.toUtf8().toPercentEncoding(" ");
        if (user.groupName.isEmpty() || user.pinName.isEmpty())
            fault("user group [%s] accepted with an empty name", name.constData());
        if (!word_value(user.address))
            fault("user group [%s] accepted address %d", name.constData(), user.address);
        const bool hy = user.protocol == protocolHy;
        if (user.isSigned != 0 && (user.isSigned != 1 || is_coil_parameter(user) ||
                                   (user.pinType != pinTypeFloat && user.pinType != pinTypeS32)))
            fault("user group [%s] accepted Signed=%d", name.constData(), user.isSigned);
        if (!words_value(user.words, user.wordOrder, user.address) ||
            (user.words == 2 && (hy || is_coil_parameter(user) || user.pinType == pinTypeBit)))
            fault("user group [%s] accepted Words=%d", name.constData(), user.words);
        if (is_coil_parameter(user))
            continue;
        // On an HY line 1 reads a PD parameter, 3 the control status and 4 a status index.
        if (user.functionCode != 3 && user.functionCode != 4 && !(hy && user.functionCode == 1))
            fault("user group [%s] accepted function code %d", name.constData(), user.functionCode);
        if (user.pinType == pinTypeBit) {
            if (!word_value(user.bitMask))
                fault("user group [%s] accepted bit mask %d", name.constData(), user.bitMask);
        } else if (user.pinType == pinTypeFloat || user.pinType == pinTypeS32 ||
                   user.pinType == pinTypeU32) {
            if (user.multiplier < 1 || user.divider < 1)
                fault("user group [%s] accepted scale %d/%d", name.constData(), user.multiplier,
                      user.divider);
        } else {
            fault("user group [%s] accepted pin type %d", name.constData(), user.pinType);
        }
    }
}

// Runs one load with stdout and stderr captured into out and err.
static int load(const std::string &fileName, int check, main_config_t &config,
                QVector<user_config_t> &users, std::string &out, std::string &err)
{
    checkFlag = check;
    capture_t outCapture, errCapture;
    capture_begin(outCapture, stdout);
    capture_begin(errCapture, stderr);
    const int result = load_config(QString::fromLocal8Bit(fileName.c_str()), config, users);
    err = capture_end(errCapture, stderr);
    out = capture_end(outCapture, stdout);
    checkFlag = 0;
    return result;
}

static void run_generators(const std::string &fileName, const main_config_t &config,
                           const QVector<user_config_t> &users)
{
    capture_t outCapture, errCapture;
    capture_begin(outCapture, stdout);
    capture_begin(errCapture, stderr);
    make_postgui_config(config, users);
    const std::string postgui = capture_end(outCapture, stdout);
    capture_begin(outCapture, stdout);
    make_pyvcp_config(QFileInfo(QString::fromLocal8Bit(fileName.c_str())).baseName(), config,
                      users);
    const std::string pyvcp = capture_end(outCapture, stdout);
    const std::string err = capture_end(errCapture, stderr);

    if (!err.empty())
        fault("a generator wrote to stderr: %s", err.c_str());
    if (!starts_with(postgui, "# Spindle output speed\n") || !ends_with(postgui, "\n") ||
        ends_with(postgui, "\n\n"))
        fault("postgui output is cut or padded");
    // A panel with text beyond ASCII names its encoding first.
    static const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string panel =
        starts_with(pyvcp, declaration) ? pyvcp.substr(declaration.size()) : pyvcp;
    if (!starts_with(panel, "<pyvcp>\n") || !ends_with(panel, "\n</labelframe>\n</pyvcp>\n"))
        fault("pyvcp output is cut");
}

// Qt's own warnings, such as those of QVariant about a damaged @Variant(...) value, are Qt's
// word on the file and not one of the loader's messages: they are kept out of the capture.
static void qt_message(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fault("Qt: %s", qPrintable(message));
}

// A request that no memory holds returns null, as it does in the plain program: should a
// value that Qt decodes get past the lint, its answer to a damaged one (std::bad_alloc) ends
// the run.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

static std::string write_input(const std::string &text)
{
    // A name of its own for every input, as the messages give it.
    const std::string fileName = scratchDir + "/input-" + std::to_string(++inputCount) + ".ini";
    FILE *file = fopen(fileName.c_str(), "wb");
    if (!file || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0)
        fault("cannot write %s", fileName.c_str());
    return fileName;
}

// A comment line in front of the file, one that QSettings alone would read as the start of a
// quote and a line joined to the next, changes nothing that the file says: the same result and
// listing, and as many lines of messages, whose line numbers are one more.
static void check_comment_in_front(std::string text, int result, const std::string &out,
                                   const std::string &err)
{
    text.insert(starts_with(text, "\xEF\xBB\xBF") ? 3 : 0, "# a 3.15\" spindle; see C:\\\n");
    const std::string fileName = write_input(text);
    main_config_t config;
    QVector<user_config_t> users;
    std::string commentOut, commentErr;
    const int commentResult = load(fileName, 1, config, users, commentOut, commentErr);
    const auto lines = [](const std::string &t) { return std::count(t.begin(), t.end(), '\n'); };
    if (commentResult != result || commentOut != out || lines(commentErr) != lines(err))
        fault("a comment in front gave %d '%s', without it %d '%s'", commentResult,
              commentErr.c_str(), result, err.c_str());
    unlink(fileName.c_str());
}

static void remove_scratch_dir()
{
    rmdir(scratchDir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    realStderr = stderr;
    exeName = "tornix";
    qInstallMessageHandler(qt_message);

    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tornix-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        fault("cannot make a scratch folder from %s", pattern.c_str());
    scratchDir = pattern;
    atexit(remove_scratch_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string fileName = write_input(text);

    main_config_t config;
    QVector<user_config_t> users;
    std::string out, err;
    const int result = load(fileName, 0, config, users, out, err);

    if (!out.empty())
        fault("plain mode wrote to stdout: %s", out.c_str());
    const std::string message = after_warnings(err, fileName);
    if (result == 0 && !message.empty())
        fault("an accepted file was answered with: %s", err.c_str());
    if (result != 0 && (result != -1 || !loader_message(message, fileName)))
        fault("result %d, stderr not one loader message after warnings: '%s'", result, err.c_str());

    main_config_t checkConfig;
    QVector<user_config_t> checkUsers;
    std::string checkOut, checkErr;
    const int checkResult = load(fileName, 1, checkConfig, checkUsers, checkOut, checkErr);

    // Check mode alone warns of a SerialDevice it has read that does not exist: after the
    // lint's warnings, before any message of a later key.
    const QString &device = checkConfig.rs485.serialDevice;
    const std::string warning =
        device.isEmpty() || QFileInfo::exists(device)
            ? ""
            : "[RS485]:SerialDevice - warning: " + std::string(device.toUtf8().constData()) +
                  " does not exist now\n";
    const std::string lintPart = err.substr(0, err.size() - message.size());
    if (checkResult != result || checkErr != lintPart + warning + message)
        fault("check mode gave %d '%s', plain mode %d '%s'", checkResult, checkErr.c_str(), result,
              err.c_str());
    // Only an accepted listing is looked at: a rejected one may end in any text that a value
    // such as SerialDevice holds.
    if (result == 0 && (!starts_with(checkOut, "[Common]\n") || !ends_with(checkOut, checkEnding)))
        fault("check mode listing of an accepted file is cut");
    check_comment_in_front(text, result, checkOut, checkErr);

    if (result == 0) {
        if (checkUsers.size() != users.size())
            fault("check mode read %d user groups, plain mode %d", int(checkUsers.size()),
                  int(users.size()));
        check_loaded(config, users);
        run_generators(fileName, config, users);
    }

    unlink(fileName.c_str());
    return 0;
}
