// The command line of the real program: every key and every usage error, with the program
// started under its own name and under another one.
#include "helpers.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// Takes the text by value and returns the edited copy, so the row templates and fixtures stay as
// they were. The from text must not be empty: with an empty to as well, the search would find
// position 0 for ever.
static std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains from is
    // not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A template, compared byte for byte with what the program prints. {exe} stays in it until Table
// puts in the name the program was started under, so a change to the help must be made here too.
static std::string help_text()
{
    return "\nUsage:\n\t{exe} [--debug] [--check|--postgui|--pyvcp] CONFIGFILE\n"
           "\t{exe} [--debug] [--check] CONFIGFILE1 CONFIGFILE2 ...\n"
           "\t{exe} [--debug] [--probe|--scan|--scan-addresses] CONFIGFILE\n\t{exe} --new\n"
           "\nKeys:\n\t-c, --check\tCheck config file for errors.\n\t-d, --debug\tEnable debug "
           "mode.\n\t-h, --help\tPrint this help.\n\t-n, --new\tMake a blank config file.\n"
           "\t-P, --postgui\tMake postgui HAL file from existing config file.\n\t-V, --pyvcp\t"
           "Make PyVcp XML file from existing config file.\n\t-v, --version\tPrint program's "
           "version.\n\t-p, --probe\tRead every value once and print it; write nothing.\n"
           "\t-s, --scan\tLook for the drive at every unit address, rate and parity.\n"
           "\t-a, --scan-addresses\tLook for the drive at every unit address, at the file's "
           "rate and parity.\n\tCONFIGFILE\tPlain text INI file.\n"
           "\nDescription:\n\tA LinuxCNC HAL user-space component that runs a spindle's "
           "variable-frequency\n\tdrive as a Modbus RTU master on an RS485 line: it writes speed "
           "and run "
           "commands,\n\treads drive registers into HAL pins and reconnects after listed line "
           "errors.\n"
           "\nExamples:\n\t{exe} --new > config.ini\n\t{exe} --check config.ini\n\t{exe} "
           "--postgui config.ini > postgui.hal\n\t{exe} --pyvcp config.ini > my-pyvcp-panel.xml\n"
           "\t{exe} --probe config.ini\n\t{exe} --scan config.ini\n\t{exe} config.ini\n";
}

// Runs the rows twice, once per program name. Expected texts carry {exe} for the bare name and
// {argv0} for the full path, and both are filled in just before the comparison.
TEST(CommandLine, Table)
{
    const std::string good = FIXTURES_DIR "/check/blank-filled.ini";
    const std::string bad = FIXTURES_DIR "/check/only-common.ini";
    // Never created. Rows that expect no "File not found" with this path show that the program
    // ended before opening it.
    const std::string missing = temp_dir() + "/missing.ini";
    // A copy of the good file under a name with two extensions. The --pyvcp rows expect the label
    // "mill", so neither .vfd nor .ini may reach it.
    const std::string mill = write_temp_file("mill.vfd.ini", read_file(good));
    // --new has to print this configuration byte for byte, so the two can't drift apart.
    const std::string blank = read_file(SOURCE_DIR "/configs/blank-config.ini");
    // The filled blank configuration names no component, so it takes the program's name.
    const std::string check =
        replace_all(read_file(FIXTURES_DIR "/check/blank-filled.out"),
                    "ComponentName\t\t: tornix\n", "ComponentName\t\t: {exe}\n");
    // Has no {exe} in it: the version text says tornix even when the program runs as foo.
    const std::string version = "tornix 0.3.2\n"
                                "Sources: published with the program under the GNU GPL, version 2 "
                                "or later.\nWritten by the tornix developers.\n";
    const std::string missingName = "File name is missing! Type '{exe} -h' for help.\n";
    const std::string wrongArgs = "Arguments are wrong! Type '{exe} -h' for help.\n";
    const std::string tooManyKeys = "Too many keys! Type '{exe} -h' for help.\n";
    const std::string tooManyArgs = "Too many arguments! Type '{exe} -h' for help.\n";
    // getopt writes this line itself and starts it with argv[0] as given, path included, while the
    // program's own messages use the bare name. That is why there are two placeholders.
    const std::string invalidX = "{argv0}: invalid option -- 'x'\n";
    const std::string warning = device_warning("/dev/ttyUSB0");

    // Status 0 is a finished run, 2 a usage error and 255 a file that was refused. out and err may
    // hold placeholders.
    struct row_t {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        bool outStartsOnly; // out is only the beginning of the output
    };
    // Rows with two faults fix which one is reported. For example {"-c", "-P"} has too many keys
    // and no file, and must complain of the keys.
    const row_t rows[] = {
        {{"-h"}, 0, help_text(), "", false},
        {{"--help"}, 0, help_text(), "", false},
        {{"-v"}, 0, version, "", false},
        {{"--version"}, 0, version, "", false},

        {{}, 2, "", missingName, false},
        {{"-d"}, 2, "", missingName, false},
        {{"-c"}, 2, "", missingName, false},
        {{"-x", missing}, 2, "", invalidX + wrongArgs, false}, // the file is not read
        {{"--bogus", good}, 2, "", "{argv0}: unrecognized option '--bogus'\n" + wrongArgs, false},
        {{"--check=yes", good},
         2,
         "",
         "{argv0}: option '--check' doesn't allow an argument\n" + wrongArgs,
         false},
        {{"-n", "-c"}, 2, "", tooManyKeys, false},
        {{"-c", "-c", good}, 2, "", tooManyKeys, false},
        {{"-P", "-V", good}, 2, "", tooManyKeys, false},
        {{"-c", "-P"}, 2, "", tooManyKeys, false}, // keys are counted before the file name
        {{"--probe", "--scan", good}, 2, "", tooManyKeys, false},
        {{"-s", "-a", good}, 2, "", tooManyKeys, false},
        {{"-c", "-p", good}, 2, "", tooManyKeys, false},
        {{"--scan"}, 2, "", missingName, false},
        // Several files are drives of one line; the generators, the probe and the scans take one.
        {{"-p", good, good}, 2, "", tooManyArgs, false},
        {{"-s", good, mill}, 2, "", tooManyArgs, false},
        {{"-P", good, good}, 2, "", tooManyArgs, false},
        {{"-V", good, mill}, 2, "", tooManyArgs, false},
        {{good, good},
         255,
         "",
         "{exe}: " + good + " and " + good + " give the same ComponentName.\n",
         false},
        {{"-c", good, missing},
         255,
         "\n=== " + good + " ===\n",
         warning + "File not found: " + missing + "\n",
         true},

        // The first key that ends the parse wins.
        {{"-h", "-x"}, 0, help_text(), "", false},
        {{"-x", "-h"}, 2, "", invalidX + wrongArgs, false},
        {{"-n", "-h"}, 0, help_text(), "", false},
        {{"-v", "-n"}, 0, version, "", false},

        {{"-n"}, 0, blank, "", false},
        {{"--new"}, 0, blank, "", false},
        {{"-n", "-d"}, 0, blank, "", false},
        {{"-n", missing, missing},
         0,
         blank,
         "",
         false}, // file names are neither opened nor counted

        // The file name before, between or after the keys.
        {{"-c", good}, 0, check, warning, false},
        {{"--check", good}, 0, check, warning, false},
        {{good, "-c"}, 0, check, warning, false},
        {{"-d", good, "--check"}, 0, check, warning, false},
        {{"-c", missing}, 255, "", "File not found: " + missing + "\n", false},
        {{"-P", bad}, 255, "", "Group not found: RS485\n", false},
        {{"-V", bad}, 255, "", "Group not found: RS485\n", false},

        {{"-P", good}, 0, "# Spindle output speed\n", "", true},
        {{"--postgui", good}, 0, "# Spindle output speed\n", "", true},
        {{"-V", mill}, 0, "<pyvcp>\n<labelframe text=\"mill\">", "", true},
        {{"--pyvcp", mill}, 0, "<pyvcp>\n<labelframe text=\"mill\">", "", true},
    };

    // The same program started under another name calls itself by that name.
    const std::string binDir = temp_dir() + "/bin";
    // The result is not asserted here; without the directory the symlink below fails and ends the
    // test.
    mkdir(binDir.c_str(), 0700);
    // A symlink is enough to change argv[0] without copying the binary. It also shows that the
    // name comes from the command line and not from the file the link leads to.
    const std::string foo = binDir + "/foo";
    ASSERT_EQ(symlink(TORNIX_BIN, foo.c_str()), 0);

    for (const std::string &argv0 : {std::string(TORNIX_BIN), foo}) {
        // Keeps what follows the last slash, so ".../bin/foo" gives "foo". With no slash, npos + 1
        // wraps to 0 and the whole string is kept.
        const std::string exe = argv0.substr(argv0.rfind('/') + 1);
        for (const row_t &row : rows) {
            std::vector<std::string> argv = {argv0};
            // Collects the command line as it would be typed, so that a failure names the row and
            // the program name it happened under.
            std::string trace = exe;
            for (const std::string &arg : row.args) {
                argv.push_back(arg);
                trace += " " + arg;
            }
            SCOPED_TRACE(trace);
            const std::string out = replace_all(row.out, "{exe}", exe);
            const std::string err =
                replace_all(replace_all(row.err, "{exe}", exe), "{argv0}", argv0);
            const run_result_t r = run_program(argv);
            EXPECT_EQ(r.status, row.status);
            // For output too long to spell out, just the beginning is compared. Output shorter
            // than expected still fails, because substr from 0 returns what there is.
            if (row.outStartsOnly)
                EXPECT_EQ(r.out.substr(0, out.size()), out);
            else
                EXPECT_EQ(r.out, out);
            // Compared whole even where out is a prefix, so an unexpected message fails the row.
            EXPECT_EQ(r.err, err);
        }
    }
}

// A mode whose file does not get out whole fails, with one line that says why.
TEST(CommandLine, OutputIntoAFullDisk)
{
    const std::string good = FIXTURES_DIR "/check/blank-filled.ini";
    const std::vector<std::vector<std::string>> rows = {
        {"--new"}, {"--check", good}, {"--postgui", good}, {"--pyvcp", good}};
    for (const std::vector<std::string> &args : rows) {
        SCOPED_TRACE(args[0]);
        // In sh -c the first word after the script becomes $0, here the program, and the rest
        // become "$@". exec replaces the shell, so the status is the program's own. /dev/full
        // refuses writes with ENOSPC, and stderr is not redirected, so the message can still be
        // read.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                         TORNIX_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const run_result_t r = run_program(argv);
        EXPECT_EQ(r.status, 255);
        // Check mode still warns of the device, and does so ahead of the output error. The other
        // modes don't look at the device and leave the one line.
        EXPECT_EQ(r.err, (args[0] == "--check" ? device_warning("/dev/ttyUSB0") : "") +
                             "tornix: cannot write the output: No space left on device\n");
    }
}

// Run mode refuses what the loader refuses before it touches HAL or the line.
TEST(CommandLine, RunModeRefusesBeforeStarting)
{
    const std::string good = read_file(FIXTURES_DIR "/check/blank-filled.ini");
    // from must be a line of the good file, newline included, so that "SlaveAddress=1\n" can't
    // match the start of a longer number. A from that begins with a semicolon is a commented-out
    // key, which the edit switches on.
    struct row_t {
        const char *from;
        const char *to;
        const char *err;
    };
    // Modbus gives single slaves the addresses 1 to 247, so 248 and 0 are the nearest values
    // outside. 0 is the broadcast address, which no slave answers.
    const row_t rows[] = {
        {"SlaveAddress=1\n", "SlaveAddress=248\n",
         "[RS485]:SlaveAddress - parameter is out of range!\n"},
        {"SlaveAddress=1\n", "SlaveAddress=0\n",
         "[RS485]:SlaveAddress - parameter is out of range!\n"},
        {";ComponentName=tornix\n", "ComponentName=s$(HOME)\n",
         "[Common]:ComponentName - parameter is wrong or missing!\n"},
        {";ComponentName=tornix\n", "ComponentName=abcdefghijklmnopqrstuvwxyz01\n",
         "[Common]:ComponentName - parameter is wrong or missing!\n"},
        // Rates whose silences would keep every request, a stop among them, for seconds.
        {"BaudRate=19200\n", "BaudRate=1\n", "[RS485]:BaudRate - parameter is out of range!\n"},
        {"BaudRate=19200\n", "BaudRate=10\n", "[RS485]:BaudRate - parameter is out of range!\n"},
        {"BaudRate=19200\n", "BaudRate=4000001\n",
         "[RS485]:BaudRate - parameter is out of range!\n"},
    };
    int n = 0;
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.to);
        // A fixture that has lost the line ends the test here; otherwise replace would throw on
        // npos.
        const size_t at = good.find(row.from);
        ASSERT_NE(at, std::string::npos);
        std::string text = good;
        text.replace(at, strlen(row.from), row.to);
        const std::string path = write_temp_file("refused" + std::to_string(++n) + ".ini", text);
        // No key is given, so this is run mode.
        const run_result_t r = run_program({TORNIX_BIN, path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // Run mode adds no warning about the device, so the loader's message is all there is on
        // stderr.
        EXPECT_EQ(r.err, row.err);
    }
}

// Several files are several drives of one line: each lists as it would alone, and the line is
// checked across them before anything is opened, in check mode and in run mode alike.
TEST(CommandLine, SeveralFilesShareOneLine)
{
    const std::string good = read_file(FIXTURES_DIR "/check/blank-filled.ini");
    // Applies the edits in order to its own copy, so a later edit sees the result of the earlier
    // ones. EXPECT is used because gtest's ASSERT can't return from a function that yields a
    // value; a missing line is reported and skipped.
    auto edited = [](std::string text,
                     const std::vector<std::pair<std::string, std::string>> &edits) {
        for (const auto &edit : edits) {
            const size_t at = text.find(edit.first);
            EXPECT_NE(at, std::string::npos) << edit.first;
            if (at != std::string::npos)
                text.replace(at, edit.first.size(), edit.second);
        }
        return text;
    };
    // Switched on here so that the ConnectionErrorList row below edits a live key. In the
    // commented line the same text would match behind the semicolon, and the edited list would
    // stay a comment.
    const std::string base =
        edited(good, {{";ConnectionErrorList=5\n", "ConnectionErrorList=5\n"}});
    const std::string first = write_temp_file(
        "line-first.ini", edited(base, {{";ComponentName=tornix\n", "ComponentName=spindle1\n"}}));
    // Differs from the first file in the name and the address, the two keys that must be unique on
    // a line. The rest is equal, so a row below that changes one key breaks one rule.
    const std::string secondText =
        edited(base, {{";ComponentName=tornix\n", "ComponentName=spindle2\n"},
                      {"SlaveAddress=1\n", "SlaveAddress=2\n"}});
    const std::string second = write_temp_file("line-second.ini", secondText);
    // The listings of single runs serve as the expectation, so the test holds that a file lists
    // the same alone and among others, whatever the listing contains.
    const std::string alone1 = run_program({TORNIX_BIN, "-c", first}).out;
    const std::string alone2 = run_program({TORNIX_BIN, "-c", second}).out;
    const std::string listing =
        "\n=== " + first + " ===\n" + alone1 + "\n=== " + second + " ===\n" + alone2;

    const std::string warning = device_warning("/dev/ttyUSB0");
    const run_result_t ok = run_program({TORNIX_BIN, "-c", first, second});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, listing + "\n--- One line, 2 drives: OK ---\n");
    // The warning comes once per file, although both files name the same device.
    EXPECT_EQ(ok.err, warning + warning);

    // how is the wording of the fault: "different" for a key the drives must share, "the same" for
    // a key that must be unique.
    struct row_t {
        const char *from;
        const char *to;
        const char *how;
        const char *key;
    };
    // Where from starts with a semicolon, the first file leaves that key unset. Those rows show
    // that a value written in one file is compared with the default of the other: Parity=E against
    // an unset Parity is a conflict.
    const row_t rows[] = {
        {"SerialDevice=/dev/ttyUSB0\n", "SerialDevice=/dev/ttyUSB1\n", "different", "SerialDevice"},
        {"BaudRate=19200\n", "BaudRate=9600\n", "different", "BaudRate"},
        {";Parity=N\n", "Parity=E\n", "different", "Parity"},
        {";StopBits=1\n", "StopBits=2\n", "different", "StopBits"},
        {";ProtocolDelay=4\n", "ProtocolDelay=5\n", "different", "ProtocolDelay"},
        {";LoopDelay=200\n", "LoopDelay=100\n", "different", "LoopDelay"},
        {";ConnectionDelay=1000\n", "ConnectionDelay=500\n", "different", "ConnectionDelay"},
        {"ConnectionErrorList=5\n", "ConnectionErrorList=5,104\n", "different",
         "ConnectionErrorList"},
        {"ComponentName=spindle2\n", "ComponentName=spindle1\n", "the same", "ComponentName"},
        {"SlaveAddress=2\n", "SlaveAddress=1\n", "the same", "SlaveAddress"},
    };
    int n = 0;
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.to);
        // Built from the second file, so the conflict is with the first and both paths appear in
        // the message in command-line order.
        const std::string path = write_temp_file("line-refused" + std::to_string(++n) + ".ini",
                                                 edited(secondText, {{row.from, row.to}}));
        const std::string err = std::string("tornix: ") + first + " and " + path + " give " +
                                row.how + " " + row.key + ".\n";
        // Listed anew for each row, since the edited key shows in the listing.
        const std::string alone = run_program({TORNIX_BIN, "-c", path}).out;
        const run_result_t check = run_program({TORNIX_BIN, "-c", first, path});
        EXPECT_EQ(check.status, 255);
        // Both files are still listed in full; what is missing after a conflict is the closing
        // "One line" verdict.
        EXPECT_EQ(check.out,
                  "\n=== " + first + " ===\n" + alone1 + "\n=== " + path + " ===\n" + alone);
        const bool otherDevice = std::string(row.key) == "SerialDevice";
        // The device warnings of both files come before the conflict. Just the SerialDevice row
        // moves the second file to another device, so its second warning names that one.
        EXPECT_EQ(check.err,
                  warning + device_warning(otherDevice ? "/dev/ttyUSB1" : "/dev/ttyUSB0") + err);
        // Run mode says the same before HAL or the line is touched.
        const run_result_t run = run_program({TORNIX_BIN, first, path});
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "");
        // The conflict stands alone here: run mode gives no device warnings.
        EXPECT_EQ(run.err, err);
    }

    // A third drive is checked against every one before it, and named with the one it repeats.
    const std::string third =
        write_temp_file("line-third.ini",
                        edited(secondText, {{"ComponentName=spindle2\n", "ComponentName=pump\n"}}));
    // The third file keeps address 2 from the second and has a name of its own. It agrees with the
    // first file, so a check against the first alone would let it pass.
    const run_result_t repeat = run_program({TORNIX_BIN, first, second, third});
    EXPECT_EQ(repeat.status, 255);
    EXPECT_EQ(repeat.err, "tornix: " + second + " and " + third + " give the same SlaveAddress.\n");
}

// The blank configuration filled in, with DEVICE as its SerialDevice.
static std::string config_with_device(const std::string &name, const std::string &device)
{
    std::string text = read_file(FIXTURES_DIR "/check/blank-filled.ini");
    const std::string from = "SerialDevice=/dev/ttyUSB0\n";
    // The fixture must contain the line. If it does not, find returns npos and replace throws
    // std::out_of_range, which gtest reports as a failure of the calling test.
    text.replace(text.find(from), from.size(), "SerialDevice=" + device + "\n");
    return write_temp_file(name, text);
}

// Check mode warns of a serial device that is not there now, and lists and accepts the file
// all the same: an adapter may be plugged in later.
TEST(CommandLine, CheckWarnsOfADeviceNotThere)
{
    // The pseudo-terminal supplies a device path that really exists on any machine. Its
    // descriptors stay open until the rows are done, because the path goes away with the master.
    int master = -1, slave = -1;
    char pty[64];
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    const std::string listing = read_file(FIXTURES_DIR "/check/blank-filled.out");
    const std::string dir = temp_dir();
    // The link exists but its target does not. It must be warned about, so existence is judged
    // through the link.
    ASSERT_EQ(symlink("/nonexistent/ttyUSB0", (dir + "/stale-link").c_str()), 0);
    ASSERT_EQ(symlink(pty, (dir + "/pty-link").c_str()), 0);
    struct row_t {
        std::string device;
        bool warned;
    };
    // /dev/null is no terminal and still gets no warning: check mode asks whether the path exists,
    // not what it is. The name with blanks must reach both the listing and the warning unbroken.
    const row_t rows[] = {
        {pty, false},
        {dir + "/pty-link", false},
        {"/dev/null", false},
        {dir + "/no-such-tty", true},
        {dir + "/stale-link", true},
        {"/dev/a device with blanks", true},
    };
    int n = 0;
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.device);
        const std::string path =
            config_with_device("device" + std::to_string(++n) + ".ini", row.device);
        const run_result_t r = run_program({TORNIX_BIN, "--check", path});
        EXPECT_EQ(r.status, 0);
        // The device is listed as written in the file, so pty-link appears under its own name and
        // not as the terminal behind it.
        EXPECT_EQ(r.out, replace_all(listing, "SerialDevice\t\t: /dev/ttyUSB0\n",
                                     "SerialDevice\t\t: " + row.device + "\n"));
        EXPECT_EQ(r.err, row.warned ? "[RS485]:SerialDevice - warning: " + row.device +
                                          " does not exist now\n"
                                    : "");
    }
    close(slave);
    close(master);
}

// The modes that open the line name its device when it cannot be opened or another program
// holds it: by an exclusive flock, or by the terminal's exclusive mode (TIOCEXCL), whose
// EBUSY an ordinary user's open gets and root's does not. Run mode says the same (e2e).
TEST(CommandLine, OpeningTheLineNamesTheDevice)
{
    int master = -1, slave = -1;
    char pty[64];
    ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
    const std::string missing = temp_dir() + "/no-such-tty";
    // The pty here is both the device the program opens and the one this test holds through its
    // slave descriptor.
    const std::string onPty = config_with_device("on-pty.ini", pty);
    const std::string onNothing = config_with_device("on-nothing.ini", missing);
    // Carries the system's reason for the failed open. The held case below has its own wording,
    // the same for a flock and for exclusive mode.
    const std::string cannotOpen =
        "tornix: cannot open " + missing + ": No such file or directory\ntornix: fatal error.\n";
    const std::string held =
        "tornix: " + std::string(pty) + " is held by another program\n" + "tornix: fatal error.\n";
    // How the test holds the terminal while the program runs; NOTHING leaves it free.
    enum hold_t { NOTHING, FLOCK, EXCLUSIVE };
    struct row_t {
        const char *what;
        std::string config;
        hold_t hold;
        bool ordinaryUser;
        std::string err;
    };
    // A vector and not an array, because the ordinary-user row can be added just when the tests
    // run as root, the one case in which the user can be changed.
    std::vector<row_t> rows = {
        {"no such device", onNothing, NOTHING, false, cannotOpen},
        {"held by a flock", onPty, FLOCK, false, held},
        {"held in exclusive mode, opened by root", onPty, EXCLUSIVE, false, held},
    };
    // An ordinary user's open meets the exclusive mode itself; root can be that user.
    if (geteuid() == 0) {
        // The other user needs to open the terminal, pass through the temporary directory and read
        // the configuration. Without these modes the program would fail on permissions and never
        // meet the exclusive mode.
        ASSERT_EQ(chmod(pty, 0666), 0);
        ASSERT_EQ(chmod(temp_dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(onPty.c_str(), 0644), 0);
        rows.push_back({"held in exclusive mode, opened by a user", onPty, EXCLUSIVE, true, held});
    }
    for (const char *key : {"--probe", "--scan", "--scan-addresses"}) {
        for (const row_t &row : rows) {
            SCOPED_TRACE(std::string(key) + ": " + row.what);
            // A flock belongs to the open file, so this one conflicts with the program's own open
            // of the same terminal. LOCK_NB makes a lock that can't be had fail the test at once
            // instead of hanging it.
            if (row.hold == FLOCK) {
                ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
            }
            if (row.hold == EXCLUSIVE) {
                // The exclusive mode is a state of the terminal itself, not of this descriptor, so
                // it lasts until it is cleared below.
                ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
            }
            std::vector<std::string> argv = {TORNIX_BIN, key, row.config};
            // setpriv changes to user and group 65534, drops the supplementary groups and then
            // executes the rest of argv. The status and output are therefore the program's.
            if (row.ordinaryUser)
                argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid", "65534", "--regid",
                                           "65534", "--clear-groups"});
            const run_result_t r = run_program(argv);
            // Both holds are released after each run, whichever was taken; releasing one that was
            // not taken does nothing. Otherwise the next row would start on a held line, and the
            // flock row would pass for the wrong reason in exclusive mode.
            flock(slave, LOCK_UN);
            ioctl(slave, TIOCNXCL);
            EXPECT_EQ(r.status, 255);
            // The line is opened before anything is printed, so a failed probe or scan leaves
            // stdout empty.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, row.err);
        }
    }
    close(slave);
    close(master);
}
