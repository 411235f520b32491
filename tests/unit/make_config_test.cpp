// The generated texts: the blank configuration, the postgui HAL file and the PyVCP panel,
// compared whole with golden files, and the names in the panel read back by PyVCP's own reader.
#include "config.h"
#include "globals.h"
#include "helpers.h"
#include "load-config.h"
#include "make-config.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <sstream>

static const std::string fixtures = FIXTURES_DIR "/gen/";
static const std::string blankPath = SOURCE_DIR "/configs/blank-config.ini";
static const std::string readerScript = SOURCE_DIR "/tests/unit/pyvcp_values.py";

struct generated_t {
    std::string hal;
    std::string panel;
};

// Loads the file with the real loader and runs both generators on what it read, as main does.
static generated_t generate(const std::string &path)
{
    exeName = "tornix";
    main_config_t config;
    QVector<user_config_t> users;
    capture_begin();
    const int loaded = load_config(QString::fromStdString(path), config, users);
    const captured_t load = capture_end();
    EXPECT_EQ(loaded, 0) << load.err;

    capture_begin();
    make_postgui_config(config, users);
    const captured_t hal = capture_end();
    capture_begin();
    make_pyvcp_config(QFileInfo(QString::fromStdString(path)).baseName(), config, users);
    const captured_t panel = capture_end();
    EXPECT_EQ(hal.err, "");
    EXPECT_EQ(panel.err, "");
    return {hal.out, panel.out};
}

static std::string panel_for(const QString &title, const QVector<user_config_t> &users)
{
    main_config_t config;
    config.common.maxSpeedRpm = 1000;
    config.control.functionCode = 6;
    capture_begin();
    make_pyvcp_config(title, config, users);
    return capture_end().out;
}

static std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

static std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The widget attributes of one panel as PyVCP's reader gives them back, one a line:
// "<widget> <key> <type> <value>", a text value as the hex of its UTF-8 bytes.
typedef std::vector<std::string> read_panel_t;

// Runs PyVCP's own attribute reader over the panels, one list of attributes per panel.
static std::vector<read_panel_t> pyvcp_read(const std::vector<std::string> &paths)
{
    std::vector<std::string> argv = {"/usr/bin/python3", readerScript};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const run_result_t run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<read_panel_t> panels(1);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            panels.emplace_back();
        else
            panels.back().push_back(line);
    }
    panels.pop_back();
    EXPECT_EQ(panels.size(), paths.size());
    panels.resize(paths.size());
    return panels;
}

static std::string text_value(const char *widget, const char *key, const QString &text)
{
    return std::string(widget) + " " + key + " str " + hex(utf8(text));
}

// The attribute values of the panel lines that start with PREFIX, as written.
static std::vector<std::string> written_values(const std::string &panel, const std::string &prefix)
{
    std::vector<std::string> values;
    std::istringstream lines(panel);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(
                line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
    }
    return values;
}

TEST(BlankConfig, NewPrintsTheTemplateByteForByteFromAnyFolder)
{
    const std::string blank = read_file(blankPath);
    ASSERT_EQ(blank.size(), 5263u);
    ASSERT_EQ(blank.substr(blank.size() - 2), "\n\n");

    const std::vector<std::vector<std::string>> runs = {
        {TORNIX_BIN, "--new"},
        {TORNIX_BIN, "-n"},
        {"/bin/sh", "-c", "cd / && exec \"$0\" --new", TORNIX_BIN},
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" -n", TORNIX_BIN, temp_dir()},
    };
    for (const std::vector<std::string> &argv : runs) {
        const run_result_t run = run_program(argv);
        EXPECT_EQ(run.status, 0) << argv.back();
        EXPECT_EQ(run.err, "") << argv.back();
        EXPECT_EQ(run.out, blank) << argv.back();
    }
}

int qCleanupResources_resources();
int qInitResources_resources();

TEST(BlankConfig, MissingTemplateIsReportedAsAFailure)
{
    exeName = "tornix";
    const std::string blank = read_file(blankPath);
    capture_begin();
    EXPECT_EQ(make_blank_config(), 0);
    captured_t captured = capture_end();
    EXPECT_EQ(captured.out, blank);
    EXPECT_EQ(captured.err, "");

    // A build without the template behaves as if its resource were never registered.
    qCleanupResources_resources();
    capture_begin();
    const int result = make_blank_config();
    captured = capture_end();
    qInitResources_resources();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "tornix: cannot read the built-in blank configuration.\n");
}

TEST(Generators, ExampleConfigurationsGiveTheExampleTexts)
{
    EXPECT_EQ(generate(fixtures + "spindle-vfd.ini").hal,
              read_file(fixtures + "two-parameters.hal"));
    EXPECT_EQ(generate(fixtures + "my-spindle.ini").panel,
              read_file(fixtures + "three-parameters.xml"));
}

static const char baseGroups[] = "[Common]\nComponentName=vfd0\nMaxSpeedRPM=18000\nMinSpeedRPM="
                                 "600\n[RS485]\nSlaveAddress=1\nSerialDevice=/dev/ttyUSB0\n"
                                 "BaudRate=19200\n[SpindleRpmIn]\nAddress=0x2001\n"
                                 "[SpindleRpmOut]\nAddress=0x3000\n";

// One parameter of every kind; the coil's PinType is not looked at.
static const char everyKind[] = "[1 Output current]\nAddress=0x0100\nPinType=float\nPinName=output-"
                                "current\n[2 Torque]\nAddress=0x0101\nPinType=s32\nPinName="
                                "torque\n[3 Fault code]\nAddress=0x0102\nPinType=u32\nPinName="
                                "fault-code\n[4 Drive ready]\nAddress=0x0103\nPinType=bit\n"
                                "BitMask=0x0004\nPinName=drive-ready\n[5 Alarm]\nFunctionCode="
                                "0x01\nAddress=0x0007\nPinType=float\nPinName=alarm\n";

TEST(Generators, FaultResetCountsOnlyInTheFamilyTheControlFunctionSelects)
{
    struct control_case_t {
        const char *control;
        bool reset;
    };
    const control_case_t cases[] = {
        {"FunctionCode=0x06\nAddress=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n"
         "FaultResetValue=0x0008\n",
         true},
        {"FunctionCode=0x10\nAddress=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n"
         "FaultResetValue=0\n",
         true},
        {"FunctionCode=0x10\nAddress=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n",
         false},
        {"Address=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\nFaultResetCoil=3\n",
         false},
        {"Address=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n"
         "FaultResetValue=0x1FFFF\n",
         false},
        {"FunctionCode=0x05\nRunCoil=1\nDirectionCoil=2\nFaultResetCoil=3\n", true},
        {"FunctionCode=0x0F\nRunCoil=1\nDirectionCoil=2\nFaultResetCoil=0\n", true},
        {"FunctionCode=0x0F\nRunCoil=1\nDirectionCoil=2\nFaultResetValue=8\n", false},
        {"FunctionCode=0x05\nRunCoil=1\nDirectionCoil=2\nFaultResetCoil=131071\n", false},
    };
    struct users_case_t {
        const char *groups;
        const char *golden;
    };
    const users_case_t userSets[] = {{"", "no-parameters"}, {everyKind, "every-kind"}};

    int n = 0;
    for (const control_case_t &c : cases) {
        for (const users_case_t &u : userSets) {
            // A folder per case: QSettings caches a file by its path and may not see a rewrite
            // of the same size within the same millisecond.
            const std::string folder = "case" + std::to_string(n++);
            mkdir((temp_dir() + "/" + folder).c_str(), 0700);
            const std::string path =
                write_temp_file(folder + "/lathe.ini",
                                std::string(baseGroups) + "[Control]\n" + c.control + u.groups);
            const std::string golden = fixtures + u.golden + (c.reset ? "" : "-no-reset");
            const generated_t out = generate(path);
            EXPECT_EQ(out.hal, read_file(golden + ".hal")) << c.control << u.golden;
            EXPECT_EQ(out.panel, read_file(golden + ".xml")) << c.control << u.golden;
        }
    }
}

TEST(Generators, ProgramPrintsTheTextsForTheFileItIsGiven)
{
    const std::string hal = read_file(fixtures + "two-parameters.hal");
    std::string panel = read_file(fixtures + "three-parameters.xml");
    const std::string ini = read_file(fixtures + "my-spindle.ini");
    struct run_case_t {
        std::string key, file, out;
    };
    std::string defaultName = hal;
    for (size_t at; (at = defaultName.find("spindle-vfd.")) != std::string::npos;)
        defaultName.replace(at, 12, "tornix.");
    std::string renamed = panel;
    renamed.replace(renamed.find("my-spindle"), 10, "spindle");

    const run_case_t cases[] = {
        {"-P", fixtures + "spindle-vfd.ini", hal},
        {"--postgui", fixtures + "spindle-vfd.ini", hal},
        // The title is the file name up to its first dot, without the folder.
        {"-V", write_temp_file("my-spindle.vfd.ini", ini), panel},
        {"--pyvcp", write_temp_file("my-spindle", ini), panel},
        {"-V", write_temp_file("spindle.ini", ini), renamed},
        // Without ComponentName the component is called after the program.
        {"-P",
         write_temp_file("unnamed.ini",
                         [&] {
                             std::string text = read_file(fixtures + "spindle-vfd.ini");
                             text.erase(text.find("ComponentName=spindle-vfd\n"), 26);
                             return text;
                         }()),
         defaultName},
    };
    for (const run_case_t &c : cases) {
        const run_result_t run = run_program({TORNIX_BIN, c.key, c.file});
        EXPECT_EQ(run.status, 0) << c.key << " " << c.file;
        EXPECT_EQ(run.err, "") << c.key << " " << c.file;
        EXPECT_EQ(run.out, c.out) << c.key << " " << c.file;
    }

    // A file the loader refuses gives neither text.
    const std::string bad = write_temp_file("bad.ini", std::string(baseGroups));
    for (const char *key : {"-P", "-V"}) {
        const run_result_t run = run_program({TORNIX_BIN, key, bad});
        EXPECT_EQ(run.status, 255) << key;
        EXPECT_EQ(run.out, "") << key;
        EXPECT_NE(run.err, "") << key;
    }
}

TEST(Generators, OddNamesReachThePanelAsTheyAre)
{
    const std::string ini =
        write_temp_file("(odd).names.ini", read_file(fixtures + "odd-names.ini"));
    const run_result_t panel = run_program({TORNIX_BIN, "-V", ini});
    const run_result_t hal = run_program({TORNIX_BIN, "-P", ini});
    ASSERT_EQ(panel.status, 0) << panel.err;
    ASSERT_EQ(hal.status, 0) << hal.err;
    EXPECT_EQ(panel.out, read_file(fixtures + "odd-names.xml"));
    EXPECT_EQ(hal.out, read_file(fixtures + "odd-names.hal"));

    const read_panel_t read = pyvcp_read({write_temp_file("odd.xml", panel.out)})[0];
    // Group and pin of every parameter in the loader's order, then the title.
    const std::vector<std::pair<QString, QString>> rows = {
        {"(look)", "(pin)"},
        {"007", "123"},
        {"12", "[inf]"},
        {"1__0", "0x10"},
        {"Volts & amps <\"rms\">", "a&b<c>"},
        {"tab\there", "nan"},
        {"{x}", "1e3"},
    };
    std::vector<std::string> shown;
    for (const std::string &line : read) {
        if (line.find(" text ") != std::string::npos || line.find(" halpin ") != std::string::npos)
            shown.push_back(line);
    }
    ASSERT_GE(shown.size(), 6 + 2 * rows.size());
    EXPECT_EQ(shown[0], text_value("labelframe", "text", "(odd)"));
    const char *widgets[] = {"led", "s32", "led", "s32", "number", "number", "u32"};
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(shown[6 + 2 * i], text_value("label", "text", rows[i].first)) << i;
        EXPECT_EQ(shown[7 + 2 * i], text_value(widgets[i], "halpin", rows[i].second)) << i;
    }
}

TEST(Generators, PanelTitleIsWrittenSoThatPyvcpReadsItBack)
{
    struct title_case_t {
        QString name;
        const char *written;
    };
    const title_case_t cases[] = {
        {"my-spindle", "my-spindle"},
        {"DC bus voltage", "DC bus voltage"},
        {"", ""},
        // Numbers for int() or float().
        {"007", "'007'"},
        {" 12 ", "' 12 '"},
        {"-3", "'-3'"},
        {"1_000", "'1_000'"},
        {"1e3", "'1e3'"},
        {"1.", "'1.'"},
        {".5", "'.5'"},
        {"inf", "'inf'"},
        {"-Infinity", "'-Infinity'"},
        {"NaN", "'NaN'"},
        {QString::fromUtf8("\u0663"), "'\u0663'"},
        {QString::fromUtf8("\U0001D7CF"), "'\U0001D7CF'"},
        {QString::fromUtf8("\u00a012\u3000"), "'\u00a012\u3000'"},
        // Near misses stay as they are.
        {"1__0", "1__0"},
        {"_1", "_1"},
        {"1_", "1_"},
        {"0x10", "0x10"},
        {"1e", "1e"},
        {".", "."},
        {"infinit", "infinit"},
        {"+-1", "+-1"},
        {QString::fromUtf8("\u00b2"), "\u00b2"},
        {"\x1c"
         "1",
         "'\\x1c1'"},
        // Python code.
        {"(x)", "'(x)'"},
        {"[1]", "'[1]'"},
        {"{}", "'{}'"},
        {"'q'", "'\\'q\\''"},
        {"\"q\"", "'&quot;q&quot;'"},
        {"(a\\b)", "'(a\\\\b)'"},
        {"(a&b)", "'(a&amp;b)'"},
        {"x(1)", "x(1)"},
        {"a\\b'", "a\\b'"},
        // XML's own characters and the blanks its parser would turn into spaces.
        {"a & b", "a &amp; b"},
        {"<x>", "&lt;x&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"a\tb", "a&#9;b"},
        {"line\nnext\r", "line&#10;next&#13;"},
        // Characters that XML cannot carry at all travel inside a literal.
        {"bell\a", "'bell\\x07'"},
        {QString::fromUtf8("x\uffff"), "'x\\uffff'"},
    };
    std::vector<std::string> paths;
    for (const title_case_t &c : cases) {
        const std::string panel = panel_for(c.name, {});
        EXPECT_EQ(written_values(panel, "<labelframe text=\""), std::vector<std::string>{c.written})
            << utf8(c.name);
        paths.push_back(write_temp_file("title" + std::to_string(paths.size()) + ".xml", panel));
    }
    const std::vector<read_panel_t> read = pyvcp_read(paths);
    for (size_t i = 0; i < paths.size(); i++) {
        ASSERT_FALSE(read[i].empty());
        EXPECT_EQ(read[i][0], text_value("labelframe", "text", cases[i].name)) << i;
    }
}

// What a panel would say if the name were written with XML's escapes only.
static std::string plain_xml(const QString &name)
{
    std::string text;
    for (const char c : utf8(name)) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '"':
            text += "&quot;";
            break;
        case '\t':
            text += "&#9;";
            break;
        case '\n':
            text += "&#10;";
            break;
        case '\r':
            text += "&#13;";
            break;
        default:
            text += c;
        }
    }
    return text;
}

static bool xml_can_carry(const QString &name)
{
    for (const uint c : name.toUcs4()) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            return false;
    }
    return true;
}

// Reads every value as an attribute of one label, which PyVCP's reader takes one by one;
// gives back "<type> <value>" for each.
static std::vector<std::string> pyvcp_read_values(const std::vector<std::vector<std::string>> &sets)
{
    std::vector<std::string> paths;
    for (const std::vector<std::string> &values : sets) {
        std::string panel = "<pyvcp><label";
        for (size_t i = 0; i < values.size(); i++) {
            char key[32];
            snprintf(key, sizeof key, " a%07zu=\"", i);
            panel += key + values[i] + "\"";
        }
        panel += "/></pyvcp>\n";
        paths.push_back(write_temp_file("values" + std::to_string(paths.size()) + ".xml", panel));
    }
    std::vector<std::string> read;
    for (const read_panel_t &panel : pyvcp_read(paths)) {
        // "label a0000000 <type> <value>"
        for (const std::string &line : panel)
            read.push_back(line.substr(15));
    }
    return read;
}

// PyVCP is the judge: every name must come back from what the generator writes as the same
// text, and every name that would come back unchanged when written plainly must be written so.
static void check_names_against_pyvcp(const std::vector<QString> &names)
{
    QVector<user_config_t> users;
    for (const QString &name : names) {
        user_config_t user;
        user.groupName = name;
        user.functionCode = 3;
        user.pinType = pinTypeFloat;
        user.pinName = "p";
        users.push_back(user);
    }
    std::vector<std::string> written =
        written_values(panel_for("names", users), "        <label text=\"");
    ASSERT_EQ(written.size(), names.size() + 6);
    written.erase(written.begin(), written.begin() + 2);
    written.resize(names.size());

    // Names that begin like Python code are run by PyVCP and always need a literal.
    std::vector<std::string> plain(names.size());
    std::vector<std::string> plainSet, otherSet;
    std::vector<size_t> plainIndex, otherIndex;
    for (size_t i = 0; i < names.size(); i++) {
        const QString &name = names[i];
        if (xml_can_carry(name) && (name.isEmpty() || !QString("{[(\"'").contains(name[0]))) {
            plain[i] = plain_xml(name);
            plainSet.push_back(plain[i]);
            plainIndex.push_back(i);
        }
        // What is written plainly is judged with the plain forms.
        if (written[i] != plain[i] || plain[i].empty()) {
            otherSet.push_back(written[i]);
            otherIndex.push_back(i);
        }
    }

    const std::vector<std::string> read = pyvcp_read_values({plainSet, otherSet});
    ASSERT_EQ(read.size(), plainSet.size() + otherSet.size());
    std::vector<std::string> wanted;
    for (const QString &name : names)
        wanted.push_back("str " + hex(utf8(name)));
    for (size_t k = 0; k < plainIndex.size(); k++) {
        const size_t i = plainIndex[k];
        if (read[k] == wanted[i]) {
            EXPECT_EQ(written[i], plain[i]) << wanted[i];
        } else {
            EXPECT_NE(written[i], plain[i]) << wanted[i];
        }
    }
    for (size_t k = 0; k < otherIndex.size(); k++)
        EXPECT_EQ(read[plainSet.size() + k], wanted[otherIndex[k]]) << written[otherIndex[k]];
}

TEST(Generators, NamesFollowPyvcpsNumberRuleForEveryCharacter)
{
    // int() and float() know the spaces and decimal digits of all of Unicode.
    std::vector<QString> names;
    for (uint c = 0x80; c < 0x20000; c++) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            continue;
        names.push_back("1" + QString::fromUcs4(&c, 1));
    }
    check_names_against_pyvcp(names);
}

TEST(Generators, NamesFollowPyvcpsRulesForMixedText)
{
    // Short texts from the characters that numbers, Python code and XML are made of.
    const std::vector<uint> alphabet = {
        '0', '1', '9', '_',  '.', 'e',  'E',  '+',  '-',  'i',  'n',   'f',    'a',    't',  'y',
        'I', 'N', 'F', 'A',  ' ', '\t', '\n', '(',  ')',  '[',  ']',   '{',    '}',    '\'', '"',
        '&', '<', '>', '\\', ';', 0x01, 0x1C, 0x85, 0xA0, 0xB2, 0x663, 0x3000, 0x1D7CF};
    std::mt19937 random(20240601);
    std::vector<QString> names;
    for (int n = 0; n < 6000; n++) {
        QString name;
        const int length = 1 + random() % 6;
        for (int k = 0; k < length; k++) {
            const uint c = alphabet[random() % alphabet.size()];
            name += QString::fromUcs4(&c, 1);
        }
        names.push_back(name);
    }
    check_names_against_pyvcp(names);
}
