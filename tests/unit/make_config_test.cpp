// The generated texts: the blank configuration, the postgui HAL file and the PyVCP panel,
// compared whole with golden files, and the names in the panel read back by PyVCP's own reader.
#include "config.h"
#include "globals.h"
#include "helpers.h"
#include "load-config.h"
#include "make-config.h"
#include "pyvcp-value.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <sstream>

// Ends in a slash, so tests append a bare file name to it.
static const std::string fixtures = FIXTURES_DIR "/gen/";
static const std::string blankPath = SOURCE_DIR "/configs/blank-config.ini";

// What the two generators printed for one and the same loaded configuration.
struct generated_t {
    std::string hal;
    std::string panel;
};

// Loads the file with the real loader and runs both generators on what it read, as main does.
static generated_t generate(const std::string &path)
{
    // Error messages start with this name, as the text expected in
    // MissingTemplateIsReportedAsAFailure shows, so it is set before the loader can report
    // anything.
    exeName = "tornix";
    main_config_t config;
    QVector<user_config_t> users;
    // The loader gets a capture of its own, so its messages end up in the failure text below and
    // can't mix with the generated output.
    capture_begin();
    const int loaded = load_config(QString::fromStdString(path), config, users);
    const captured_t load = capture_end();
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // can't be used in a function that returns one. After a failed load the generators therefore
    // still run, on whatever was read.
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

// Builds the panel from values set in memory, without the loader, so a test can use names whatever
// the loader would make of them. The captured error output is dropped here, unlike in generate.
static std::string panel_for(const QString &title, const QVector<user_config_t> &users)
{
    main_config_t config;
    config.common.maxSpeedRpm = 1000;
    config.control.functionCode = 6;
    capture_begin();
    make_pyvcp_config(title, config, users);
    return capture_end().out;
}

static std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The line pyvcp_read is expected to give for a text attribute: widget, key, the word str and the
// value's UTF-8 bytes in hex. The word str is part of the check: a name such as 007 or 1e3 that
// came back as a number would not match.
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
        // PREFIX has to include the line's indentation and the opening quote; the value runs to
        // the next quote and keeps its escapes. With the 18-character prefix of the title line and
        // the value abc, the closing quote is at 21 and 21 - 18 gives 3 characters. Without a
        // closing quote the length becomes huge and substr stops at the end of the line.
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(
                line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
    }
    return values;
}

TEST(BlankConfig, NewPrintsTheTemplateByteForByteFromAnyFolder)
{
    const std::string blank = read_file(blankPath);
    // Pins the template itself before it serves as the expected output. The size check also makes
    // the size() - 2 below valid, and the two final newlines would show a print that trims or adds
    // one.
    ASSERT_EQ(blank.size(), 5995u);
    ASSERT_EQ(blank.substr(blank.size() - 2), "\n\n");

    // With sh -c, the first argument after the script becomes $0 and the next $1, so the program
    // and the folder need no quoting inside the script. exec makes the program's exit status that
    // of the run. As the shell changes folder first, TORNIX_BIN has to be an absolute path.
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

// Qt's resource compiler emits these two functions for a resource collection named resources. No
// header declares them, and the declarations have to stand at global scope to link.
int qCleanupResources_resources();
int qInitResources_resources();

TEST(BlankConfig, MissingTemplateIsReportedAsAFailure)
{
    exeName = "tornix";
    const std::string blank = read_file(blankPath);
    capture_begin();
    // The successful call comes first to prove that the template is registered in this test
    // binary; otherwise the failure below could have another cause.
    EXPECT_EQ(make_blank_config(), 0);
    captured_t captured = capture_end();
    EXPECT_EQ(captured.out, blank);
    EXPECT_EQ(captured.err, "");

    // A build without the template behaves as if its resource were never registered.
    qCleanupResources_resources();
    capture_begin();
    // The result is kept and the resource registered again before anything is checked, so that
    // later tests in the same process find the template.
    const int result = make_blank_config();
    captured = capture_end();
    qInitResources_resources();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "tornix: cannot read the built-in blank configuration.\n");
}

// The two golden texts come from different configurations, so one half of each result is compared;
// generate still checks that both generators leave the error output empty.
TEST(Generators, ExampleConfigurationsGiveTheExampleTexts)
{
    EXPECT_EQ(generate(fixtures + "spindle-vfd.ini").hal,
              read_file(fixtures + "two-parameters.hal"));
    EXPECT_EQ(generate(fixtures + "my-spindle.ini").panel,
              read_file(fixtures + "three-parameters.xml"));
}

// Has no [Control] group: the fault reset cases append their own, and used alone it is the file
// that the loader refuses in ProgramPrintsTheTextsForTheFileItIsGiven.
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

// Function codes 0x06 and 0x10, or none at all, go with the register keys, where FaultResetValue
// counts; 0x05 and 0x0F go with the coil keys, where FaultResetCoil counts. The key of the other
// family has no effect on the texts.
TEST(Generators, FaultResetCountsOnlyInTheFamilyTheControlFunctionSelects)
{
    struct control_case_t {
        const char *control;
        bool reset;
    };
    // Zero is a real setting, so FaultResetValue=0 and FaultResetCoil=0 give a reset. 0x1FFFF and
    // 131071 are the same number, above the 16-bit limit of 65535: the file still loads, but the
    // texts are those without a reset.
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

    // Runs on through both loops, giving 9 x 2 = 18 folders, case0 to case17. The file is called
    // lathe.ini in each of them because the panel's title comes from the file name and the cases
    // share their golden panels.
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
            // For example, the first control case with everyKind is compared with every-kind.hal
            // and every-kind.xml, the third with every-kind-no-reset.hal and
            // every-kind-no-reset.xml.
            const std::string golden = fixtures + u.golden + (c.reset ? "" : "-no-reset");
            const generated_t out = generate(path);
            EXPECT_EQ(out.hal, read_file(golden + ".hal")) << c.control << u.golden;
            EXPECT_EQ(out.panel, read_file(golden + ".xml")) << c.control << u.golden;
        }
    }
}

// Input registers, discrete inputs, signs and a fault reset register change what is read and
// where the reset goes, not the pins: the texts are those of the same kinds read as before.
TEST(Generators, NewReadKindsGiveTheTextsOfTheirPinKinds)
{
    // Component name, speed limits, group names, pin names and pin types repeat baseGroups and
    // everyKind, since the result is compared with the same golden files. A change to one of those
    // has to be made here too.
    const std::string groups =
        "[Common]\nComponentName=vfd0\nMaxSpeedRPM=18000\nMinSpeedRPM=600\n[RS485]\n"
        "SlaveAddress=1\nSerialDevice=/dev/ttyUSB0\nBaudRate=19200\n[SpindleRpmIn]\n"
        "Address=0x2001\n[SpindleRpmOut]\nAddress=0x3000\nFunctionCode=4\nSigned=1\n"
        "[Control]\nAddress=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n"
        "FaultResetValue=2\nFaultResetAddress=0x2002\n"
        "[1 Output current]\nFunctionCode=4\nAddress=0x0100\nPinType=float\nSigned=1\n"
        "PinName=output-current\n[2 Torque]\nFunctionCode=4\nAddress=0x0101\nPinType=s32\n"
        "Signed=1\nPinName=torque\n[3 Fault code]\nFunctionCode=4\nAddress=0x0102\n"
        "PinType=u32\nPinName=fault-code\n[4 Drive ready]\nFunctionCode=4\nAddress=0x0103\n"
        "PinType=bit\nBitMask=0x0004\nPinName=drive-ready\n[5 Alarm]\nFunctionCode=2\n"
        "Address=0x0007\nPinType=float\nPinName=alarm\n";
    // The separate folder lets the file keep the name lathe.ini, which the title in the golden
    // panel requires.
    mkdir((temp_dir() + "/new-kinds").c_str(), 0700);
    const generated_t out = generate(write_temp_file("new-kinds/lathe.ini", groups));
    EXPECT_EQ(out.hal, read_file(fixtures + "every-kind.hal"));
    EXPECT_EQ(out.panel, read_file(fixtures + "every-kind.xml"));
}

// Runs the built program, so option handling, exit status and both output streams are covered as
// well as the generators.
TEST(Generators, ProgramPrintsTheTextsForTheFileItIsGiven)
{
    const std::string hal = read_file(fixtures + "two-parameters.hal");
    std::string panel = read_file(fixtures + "three-parameters.xml");
    const std::string ini = read_file(fixtures + "my-spindle.ini");
    struct run_case_t {
        std::string key, file, out;
    };
    std::string defaultName = hal;
    // Replaces all occurrences, 12 characters at a time. The loop ends because the new text
    // doesn't contain the one searched for.
    for (size_t at; (at = defaultName.find("spindle-vfd.")) != std::string::npos;)
        defaultName.replace(at, 12, "tornix.");
    std::string renamed = panel;
    // Changes the first occurrence, 10 characters long, which is the title. If the golden panel
    // lacked it, replace would throw std::out_of_range.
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
                             // The 26 characters are the whole line with its newline. If the
                             // fixture spelled the line differently, erase would throw instead of
                             // leaving the name in unnoticed.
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
        // 255 is what remains of -1 in the eight bits of an exit status.
        EXPECT_EQ(run.status, 255) << key;
        EXPECT_EQ(run.out, "") << key;
        EXPECT_NE(run.err, "") << key;
    }
}

TEST(Generators, OddNamesReachThePanelAsTheyAre)
{
    // Everything from the first dot on is cut from the title, which leaves (odd), a name in
    // parentheses like the first group and pin.
    const std::string ini =
        write_temp_file("(odd).names.ini", read_file(fixtures + "odd-names.ini"));
    const run_result_t panel = run_program({TORNIX_BIN, "-V", ini});
    const run_result_t hal = run_program({TORNIX_BIN, "-P", ini});
    ASSERT_EQ(panel.status, 0) << panel.err;
    ASSERT_EQ(hal.status, 0) << hal.err;
    EXPECT_EQ(panel.out, read_file(fixtures + "odd-names.xml"));
    EXPECT_EQ(hal.out, read_file(fixtures + "odd-names.hal"));

    // Reads back what the program has just printed, so the check covers the reader's view of the
    // text and not just its bytes.
    const read_panel_t read = pyvcp_read({write_temp_file("odd.xml", panel.out)})[0];
    // Group and pin of every parameter in the loader's order, then the title.
    const std::vector<std::pair<QString, QString>> rows = {
        {"(look)", "(pin)"},
        {"007", "123"},
        {"12", "{inf}"},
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
    // Six entries come before the parameters, the title being the first, and each parameter adds
    // its label and its pin. Seven rows need 6 + 2 * 7 = 20 entries, and the last index used below
    // is 7 + 2 * 6 = 19.
    ASSERT_GE(shown.size(), 6 + 2 * rows.size());
    EXPECT_EQ(shown[0], text_value("labelframe", "text", "(odd)"));
    // The widget expected for each row's pin, in the order of rows; both lists have to change
    // together when the fixture does.
    const char *widgets[] = {"led", "s32", "led", "s32", "number", "number", "u32"};
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(shown[6 + 2 * i], text_value("label", "text", rows[i].first)) << i;
        EXPECT_EQ(shown[7 + 2 * i], text_value(widgets[i], "halpin", rows[i].second)) << i;
    }
}

// Names in UTF-8 reach the panel as written, whatever the locale, and the panel says that it is
// UTF-8; a panel of ASCII alone has no such line (the golden panels above).
TEST(Generators, Utf8NamesReachThePanelAsWritten)
{
    const std::string ini =
        write_temp_file("caf\xc3\xa9.ini", read_file(fixtures + "utf8-names.ini"));
    // env sets the locale for the program alone. Under C a conversion through the locale's
    // character set could not carry these names, so the same golden text is expected from both
    // runs.
    for (const char *locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const run_result_t panel = run_program({"/usr/bin/env", locale, TORNIX_BIN, "-V", ini});
        ASSERT_EQ(panel.status, 0) << panel.err;
        EXPECT_EQ(panel.out, read_file(fixtures + "utf8-names.xml"));
    }

    // The golden file can stand in for the output here, because the loop above has compared the
    // two.
    const read_panel_t read =
        pyvcp_read({write_temp_file("utf8.xml", read_file(fixtures + "utf8-names.xml"))})[0];
    std::vector<std::string> labels;
    for (const std::string &line : read) {
        if (line.find(" text ") != std::string::npos)
            labels.push_back(line);
    }
    // Pins are left out of this list, so the groups start at index 4 instead of 6; three of them
    // need 4 + 3 = 7 entries.
    ASSERT_GE(labels.size(), 7u);
    EXPECT_EQ(labels[0], text_value("labelframe", "text", QString::fromUtf8("caf\xc3\xa9")));
    // Mixes characters of two and of three bytes in UTF-8, among them a name without any ASCII.
    const char *const groups[] = {"Temp\xc3\xa9rature", "\xc3\x96ldruck \xe2\x89\xa5 2 bar",
                                  "\xe5\x9b\x9e\xe8\xbb\xa2\xe6\x95\xb0"};
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(labels[4 + i], text_value("label", "text", QString::fromUtf8(groups[i]))) << i;
}

// The panel writes its title, every group name and every pin name as pyvcp_value gives them;
// the quoting itself is judged in pyvcp_value_test.
TEST(Generators, PanelWritesEveryNameThroughThePyvcpQuoting)
{
    // Each name serves as title, group name and pin name, so a place that skipped the quoting
    // would show for the names that quoting changes.
    const QString names[] = {"my-spindle", "007", "(x)", "a & b", "tab\there", "bell\a", "1e3"};
    QVector<user_config_t> users;
    for (const QString &name : names) {
        user_config_t user;
        user.groupName = name;
        // With this function code and a float pin the panel uses a number widget, so one prefix
        // finds the pins of all users.
        user.functionCode = 3;
        user.pinType = pinTypeFloat;
        user.pinName = name;
        users.push_back(user);
    }
    for (const QString &title : names) {
        const std::string panel = panel_for(title, users);
        // Comparing whole vectors also requires that there is exactly one such line.
        EXPECT_EQ(written_values(panel, "<labelframe text=\""),
                  std::vector<std::string>{pyvcp_value(title).toStdString()})
            << utf8(title);
        std::vector<std::string> labels = written_values(panel, "        <label text=\"");
        // Six labels belong to the fixed part of the panel: two stand before the users' labels,
        // hence 2 + i below, and four after them. The assertion keeps those indexes in range.
        ASSERT_EQ(labels.size(), users.size() + 6);
        const std::vector<std::string> pins = written_values(panel, "        <number halpin=\"");
        ASSERT_EQ(pins.size(), users.size());
        for (int i = 0; i < users.size(); i++) {
            EXPECT_EQ(labels[2 + i], pyvcp_value(names[i]).toStdString()) << i;
            EXPECT_EQ(pins[i], pyvcp_value(names[i]).toStdString()) << i;
        }
    }
}
