// The configuration reader: both number syntaxes, every key of every group, and whole files.
#include "drive.h"
#include "globals.h"
#include "helpers.h"
#include "load-config.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Feeds configuration text to the reader functions and compares what they return, store, list in
// check mode and write to standard error. The single-group tests share one table runner: it edits
// a valid base group, works out the expected listing from the description in a group_t, and runs
// the reader once in check mode and once quietly. The whole-file tests go through load_config, or
// through the real program where files that could block or be unreadable are involved. The tests
// share the globals checkFlag and exeName, so each sets what it needs and puts checkFlag back to 0
// after check mode.
static std::string wrong(const char *group, const char *key)
{
    return std::string("[") + group + "]:" + key + " - parameter is wrong or missing!\n";
}

// The counterpart of wrong(): this text belongs to a value that could be read but lies outside its
// limits. MaxSpeedRPM=0 gives this message, while MaxSpeedRPM=0x5DC0 gives the other one, because
// that key takes decimal text and the value cannot be read at all.
static std::string range(const char *group, const char *key)
{
    return std::string("[") + group + "]:" + key + " - parameter is out of range!\n";
}

// The hexadecimal reader takes an optional 0x or 0X and digits in either case, and nothing around
// them: blanks, signs, commas and a second prefix are refused. The limit is eight significant
// digits, so a larger number fails instead of losing its high part.
TEST(HexToInt, Table)
{
    struct row_t {
        const char *text;
        bool ok;
        int value;
    };
    // Eight digits fill a 32-bit int as a bit pattern: 0x7FFFFFFF is INT_MAX, and one more,
    // 0x80000000, is INT_MIN. A refusal returns -1, which is also the proper value of 0xFFFFFFFF,
    // so the number alone does not tell success from failure and callers need the flag.
    const row_t rows[] = {
        {"0x1A", true, 26},
        {"0X1a", true, 26},
        {"1a", true, 26},
        {"0x1aF", true, 431},
        {"0x0", true, 0},
        {"0x7FFFFFFF", true, INT_MAX},
        {"0x80000000", true, INT_MIN},
        {"0xFFFFFFFF", true, -1},         // eight digits, top bit set: negative
        {"0x000000001", true, 1},         // leading zeros are not significant
        {"0x00000000FFFFFFFF", true, -1}, // still eight significant digits
        {"0x100000005", false, -1},       // nine digits: refused, not wrapped to 5
        {"0x1FFFFFFFF", false, -1},       // nine digits
        {"", false, -1},
        {"0x", false, -1},
        {"0X", false, -1},
        {"0x1G", false, -1},
        {"0x-1", false, -1},
        {"0x 1", false, -1},
        {" 0x1", false, -1},
        {"0x1 ", false, -1},
        {"+1", false, -1},
        {"0x0x1", false, -1},
        {"0x1,2", false, -1},
        {"0x\xef\xbc\x91", false, -1}, // a full-width digit one
    };
    for (const row_t &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        // The flag starts as the opposite of the expected answer. A reader that forgot to set it,
        // on success or on failure, would therefore be noticed in the comparison below.
        bool ok = !row.ok;
        EXPECT_EQ(hex_to_int(text, &ok), row.value) << row.text;
        EXPECT_EQ(ok, row.ok) << row.text;
        EXPECT_EQ(text, QString::fromUtf8(row.text)); // taken by value
    }
}

// Whole entries are compared, letter case aside. An entry that merely contains the name, is a part
// of it or has a blank in front stays in the list, and the entries left keep their order.
TEST(Remove, EveryEntryEqualWithoutRegardToCase)
{
    struct row_t {
        QStringList list;
        const char *name;
        QStringList left;
    };
    // The third row has three matches, two of them adjacent at the end. A loop that skipped the
    // entry after a removed one would leave the last "common" behind. The last row checks that an
    // empty list is accepted.
    const row_t rows[] = {
        {{"Common", "RS485"}, "Common", {"RS485"}},
        {{"common", "RS485"}, "Common", {"RS485"}},
        {{"b", "COMMON", "a", "Common", "common"}, "cOmMoN", {"b", "a"}},
        {{"Common", "Common"}, "Common", {}},
        {{"Commons", "Comm", " Common"}, "Common", {"Commons", "Comm", " Common"}},
        {{"x"}, "y", {"x"}},
        {{}, "Common", {}},
    };
    for (const row_t &row : rows) {
        // The function edits the list it is given, so it works on a copy and the message below can
        // still show the list as it was before.
        QStringList list = row.list;
        remove(list, row.name);
        EXPECT_EQ(list, row.left) << row.list.join(",").toStdString() << " - " << row.name;
    }
}

// QSettings keeps what it parsed from a path and may miss a rewrite within the same second,
// so every file a test writes gets a path of its own.
static std::string write_ini(const std::string &text)
{
    // The counter lives as long as the process, so the tests of this program continue one
    // numbering, config1.ini, config2.ini and so on, and no two calls share a path within one run.
    static int count = 0;
    return write_temp_file("config" + std::to_string(++count) + ".ini", text);
}

// One group: a valid base whose keys the rows of a table edit one at a time.
typedef std::map<std::string, std::string> fields_t;
// A vector instead of a map, because the order of the keys in the file and in the expected listing
// matters, and a map would sort them by name.
typedef std::vector<std::pair<std::string, std::string>> keys_t;

// Describes one group to run_row: what a valid file holds, what the reader prints for it and how
// to call the reader. The reader is hidden behind a function that turns its record into text by
// key, so one runner serves records of different types.
struct group_t {
    std::string name;    // the [section] written to the file
    std::string heading; // the heading check mode prints for it
    keys_t base;         // a valid group, written in this order
    fields_t lines;      // the check-mode line of every base value
    fields_t alt;        // the line of a second edit of a row, "Key=value" or "Key"
    // The keys that check mode prints for these values, in reading order.
    std::function<std::vector<std::string>(const fields_t &)> printed;
    // Runs the reader and gives the fields it stored, as text, by key.
    std::function<int(QSettings &, fields_t &)> read;
};

// One case of a table. The list of edits must not be empty: the first edit names the key under
// test, whose stored value and line are given here, while further edits only prepare the group and
// take their lines from the group's own tables.
struct row_t {
    std::vector<std::string> edits; // "Key=value" sets the key, "Key" alone leaves it out
    const char *stored; // the first edited key's field after the read; null: not looked at
    const char *line;   // its check-mode line; null: none printed
    std::string err;    // the whole standard error; empty for a valid group
};

// Serves both forms of an edit. For "StopValue=5" the text up to the sign is returned. For
// "StopValue" alone, find gives npos, and substr up to npos returns the whole text.
static std::string key_of(const std::string &edit)
{
    return edit.substr(0, edit.find('='));
}

// Names the row in the trace of a failure, for example "ConnectionDelay=x | ConnectionErrorList".
// Without it a failure in the runner would not tell which of the many rows it came from.
static std::string edits_text(const row_t &row)
{
    std::string text;
    for (const std::string &edit : row.edits)
        text += (text.empty() ? "" : " | ") + edit;
    return text;
}

// Applies the edits to a copy of the base, writes the group to a file, builds the expected listing
// key by key up to the refused one, and then runs the reader in both modes. The expectation comes
// from the group's tables and the text written, not from the fields the reader stored, save for
// the device name in the warning.
static void run_row(const group_t &group, const row_t &row)
{
    SCOPED_TRACE(edits_text(row));
    keys_t keys = group.base;
    // The edits are applied one after the other to the same copy, so a later edit of a key would
    // replace an earlier one. Keys are compared with letter case, as they stand in the base.
    for (const std::string &edit : row.edits) {
        const std::string key = key_of(edit);
        keys_t::iterator it = keys.begin();
        while (it != keys.end() && it->first != key)
            ++it;
        // An edit without the sign leaves its key out of the file. For a key that the base does
        // not hold there is nothing to erase, as with "StoppedRPM" in [Common], and such a row
        // tests the default of an optional key.
        if (edit.find('=') == std::string::npos) {
            if (it != keys.end())
                keys.erase(it);
        } else if (it != keys.end()) {
            // The value is replaced in place, so the order of the file stays that of the base. The
            // one added to the key's length skips the equals sign: "Words=2" has a key of 5
            // characters, and its value starts at index 6. An edit such as "Address=" gives an
            // empty value.
            it->second = edit.substr(key.size() + 1);
        } else {
            // A key that the base lacks goes to the end of the group. It may thus stand after keys
            // that the reader takes later, which shows that the position in the file does not
            // decide the order of reading.
            keys.push_back({key, edit.substr(key.size() + 1)});
        }
    }
    std::string text = "[" + group.name + "]\n";
    // The values are kept as they were written, before any parsing. The printed function of a
    // group decides from them which keys are read and listed, so it sees "0x0F" and not 15.
    fields_t values;
    for (const auto &entry : keys) {
        text += entry.first + "=" + entry.second + "\n";
        values[entry.first] = entry.second;
    }
    const std::string path = write_ini(text);

    // The key named in the message is the first one refused; nothing after it is printed.
    std::string failed;
    // Cuts the key out of the expected message. In "[Common]:MaxSpeedRPM - ..." the "]:" is at 7
    // and the " - " at 20, so the key starts at 9 and has 20 - 7 - 2 = 11 characters. For a valid
    // row the name stays empty and equals no key.
    if (!row.err.empty())
        failed =
            row.err.substr(row.err.find("]:") + 2, row.err.find(" - ") - row.err.find("]:") - 2);
    const std::string first = key_of(row.edits[0]);
    // The heading is expected even when the first key of the group is refused, since the reader
    // prints it before it looks at a key.
    std::string listing = group.heading;
    bool deviceListed = false;
    // The keys come in the order of reading, and the loop stops at the refused one, whose own line
    // is not printed either. With "MaxSpeedRPM=1000" the listing ends after the line of
    // MaxSpeedRPM, because the next key, MinSpeedRPM=6000, then exceeds the maximum.
    for (const std::string &key : group.printed(values)) {
        if (key == failed)
            break;
        deviceListed = deviceListed || key == "SerialDevice";
        // The line of the key under test comes from the row and not from the tables. A null adds
        // nothing, and the loop goes on with the keys after it.
        if (key == first) {
            listing += row.line ? row.line : "";
            continue;
        }
        // A key that printed() names but the table of lines lacks makes at() throw, which fails
        // the test at once. This holds for keys given by a second edit too, so a line for them is
        // needed here even where the alternative replaces it.
        std::string line = group.lines.at(key);
        for (size_t i = 1; i < row.edits.size(); i++) {
            if (key_of(row.edits[i]) != key)
                continue;
            // The lookup uses the whole text of the edit, value included. "FunctionCode=5" finds
            // its line, whereas "FunctionCode=0x05" would not and would be reported, so a new
            // second edit of a listed key needs an entry in alt.
            const fields_t::const_iterator alt = group.alt.find(row.edits[i]);
            if (alt == group.alt.end())
                ADD_FAILURE() << "no line for the edit " << row.edits[i];
            else
                line = alt->second;
        }
        listing += line;
    }

    // Both modes must return the same result, store the same value and report the same error; the
    // listing and the device warning belong to check mode. The settings object is made anew in
    // each turn, so the second reading does not depend on the first.
    for (int check = 1; check >= 0; check--) {
        SCOPED_TRACE(check ? "check mode" : "quiet");
        // The readers take the mode from this global and not from an argument, so it has to be set
        // before the call.
        checkFlag = check;
        QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
        fields_t fields;
        // The capture surrounds the reader call alone. An assertion that failed between the two
        // calls would write its message into the captured text.
        capture_begin();
        const int result = group.read(settings, fields);
        const captured_t captured = capture_end();
        EXPECT_EQ(result, row.err.empty() ? 0 : -1);
        // Check mode warns of a device that this machine does not have, after its line.
        const std::string warning =
            check && deviceListed ? device_warning(fields["SerialDevice"]) : "";
        // The whole of standard error is compared, so an additional message fails the row as well.
        // The warning stands first because the device is looked at when its own key is read,
        // before a later key can be refused.
        EXPECT_EQ(captured.err, warning + row.err);
        EXPECT_EQ(captured.out, check ? listing : "");
        // A stored value is compared even in a row that ends in an error, if the row gives one:
        // with "MaxSpeedRPM=1000" the maximum is already in the record when the minimum is
        // refused.
        if (row.stored) {
            EXPECT_EQ(fields[first], row.stored);
        }
    }
    // The flag is global to the test program, and a test that runs later and expects a quiet
    // reader would otherwise inherit the value.
    checkFlag = 0;
}

// Gives the names of a base in file order, which is the order of reading for the groups that call
// it. A base that was sorted otherwise would break the expected listing.
static std::vector<std::string> all_keys(const keys_t &base)
{
    std::vector<std::string> keys;
    for (const auto &entry : base)
        keys.push_back(entry.first);
    return keys;
}

// Turns fields of the records into text for fields_t. Flags and enumerators are converted to int
// on the way in, so a set flag appears as "1" and the tables have to give enumerators by their
// number.
static std::string number(int value)
{
    return std::to_string(value);
}

// The value a test file gives, as the reader would take it, or FALLBACK when it is absent.
static long value_of(const fields_t &values, const char *key, long fallback)
{
    // Base 0 lets strtol take decimal and 0x numbers alike: "15" and "0x0F" both give 15. Text
    // without a number, such as "x" or an empty value, gives 0. That is enough here, because such
    // a key is then listed as present and the runner stops at it as the refused one.
    const fields_t::const_iterator it = values.find(key);
    return it == values.end() ? fallback : strtol(it->second.c_str(), nullptr, 0);
}

// Runs [Common], whose keys are read as component name, maximum, minimum, threshold, and then the
// two optional ones. The order shows in the listings: the minimum is judged against the maximum
// read before it, and the gate against the length of the component name.
TEST(LoadCommonGroup, Table)
{
    // The name of the program is what a group without a component name falls back to. Three rows
    // rely on it: the key left out, the key empty, and the key given as an empty quoted text.
    exeName = "spindle-exe";
    group_t group;
    group.name = "Common";
    group.heading = "[Common]\n";
    group.base = {{"ComponentName", "spindle0"},
                  {"MaxSpeedRPM", "24000"},
                  {"MinSpeedRPM", "6000"},
                  {"AtSpeedThreshold", "0.10"}};
    // The lines are the exact text of check mode, tabs included. The threshold has one tab less
    // than its neighbours because its name is longer, and it is printed with two decimals.
    group.lines = {{"ComponentName", "ComponentName\t\t: spindle0\n"},
                   {"MaxSpeedRPM", "MaxSpeedRPM\t\t: 24000\n"},
                   {"MinSpeedRPM", "MinSpeedRPM\t\t: 6000\n"},
                   {"AtSpeedThreshold", "AtSpeedThreshold\t: 0.10\n"}};
    // The stop's threshold and the gate are listed only when the file gives them.
    group.printed = [&](const fields_t &values) {
        // The group is captured by reference, so the function must not outlive this test; the
        // runner calls it only while the test is running. The two optional keys are appended in
        // the order in which they are read.
        std::vector<std::string> keys = all_keys(group.base);
        for (const char *key : {"StoppedRPM", "AtSpeedGate"})
            if (values.count(key))
                keys.push_back(key);
        return keys;
    };
    // The record is new at each call, so the fields left unset by the file show the defaults of
    // the reader or the record. The values are copied out after a refusal too, and a row with a
    // null stored value does not look at them.
    group.read = [](QSettings &settings, fields_t &fields) {
        common_config_t common;
        const int result = load_common_group(settings, common);
        fields["ComponentName"] = common.componentName.toStdString();
        fields["MaxSpeedRPM"] = number(common.maxSpeedRpm);
        fields["MinSpeedRPM"] = number(common.minSpeedRpm);
        // QString::number gives up to six significant digits without trailing zeros. That makes
        // 0.05 the text "0.05" and 1e-1 the text "0.1", and it keeps the stored 0.333 apart from
        // the printed 0.33.
        fields["AtSpeedThreshold"] = QString::number(common.atSpeedThreshold).toStdString();
        fields["StoppedRPM"] = number(common.stoppedRpm);
        fields["AtSpeedGate"] = number(common.atSpeedGate);
        return result;
    };

    // The line of the fallback name, shared by the rows in which the file gives no usable
    // component name.
    const char *const exeLine = "ComponentName\t\t: spindle-exe\n";
    const std::string badName = wrong("Common", "ComponentName");
    // "<comp>.control.fault-reset" and its like are the longest fixed pins: 20 characters more
    // than the component name, in the 47 of a HAL name.
    const std::string longest(27, 'c');
    const std::string longestLine = "ComponentName\t\t: " + longest + "\n";
    // One character less than the longest name: 26 and the 21 of ".spindle.at-speed-rpm" are again
    // 47. With the gate on, 27 characters would give 48.
    const std::string gated(26, 'c');
    // Both names occur as second edits in the rows of the gate, where the runner takes their lines
    // from this table.
    group.alt = {{"ComponentName=" + longest, longestLine},
                 {"ComponentName=" + gated, "ComponentName\t\t: " + gated + "\n"}};
    // A component name is trimmed and an empty one replaced, but a character that a HAL file would
    // not carry unchanged is refused. The speeds take decimal text within an int: 2147483647
    // passes and one more cannot be read, and "24,000" is refused because QSettings makes a list
    // of it. A threshold runs from 0 to 1 with both ends allowed. The values nan and inf can be
    // read as numbers, so they are out of range and not wrong.
    const row_t rows[] = {
        {{"ComponentName=" + longest}, longest.c_str(), longestLine.c_str(), ""},
        {{"ComponentName=" + longest + "c"}, nullptr, nullptr, badName},
        {{"ComponentName=a{b}(c)@~!|+*"},
         "a{b}(c)@~!|+*",
         "ComponentName\t\t: a{b}(c)@~!|+*\n",
         ""},
        // halcmd rewrites "$(NAME)" and "[SECTION]KEY" in every word of a HAL file.
        {{"ComponentName=t$(HOME)x"}, nullptr, nullptr, badName},
        {{"ComponentName=t$x"}, nullptr, nullptr, badName},
        {{"ComponentName=t[C]x"}, nullptr, nullptr, badName},
        {{"ComponentName=t[x"}, nullptr, nullptr, badName},
        {{"ComponentName=t]x"}, nullptr, nullptr, badName},
        // Printable ASCII only, as UTF-8 or Latin-1 bytes.
        {{"ComponentName=spindle-\xc3\xa9"}, nullptr, nullptr, badName},
        {{"ComponentName=spindle-\xe9"}, nullptr, nullptr, badName},
        {{R"(ComponentName=spin\x7f-dle)"}, nullptr, nullptr, badName},
        {{"ComponentName"}, "spindle-exe", exeLine, ""},
        {{"ComponentName="}, "spindle-exe", exeLine, ""},
        {{R"(ComponentName="")"}, "spindle-exe", exeLine, ""},
        {{"ComponentName=   spindle1   "}, "spindle1", "ComponentName\t\t: spindle1\n", ""},
        {{"ComponentName=Spindle.1_a-b"},
         "Spindle.1_a-b",
         "ComponentName\t\t: Spindle.1_a-b\n",
         ""},
        {{R"(ComponentName="spindle 1")"}, nullptr, nullptr, badName},
        {{R"(ComponentName=spindle\t1)"}, nullptr, nullptr, badName},
        {{R"(ComponentName="spin\ndle")"}, nullptr, nullptr, badName},
        {{R"(ComponentName=spin\x01-dle)"}, nullptr, nullptr, badName},
        // halcmd joins a line that ends in a backslash to the next one.
        {{R"(ComponentName=spindle\\)"}, nullptr, nullptr, badName},
        {{R"(ComponentName=spin\xa0-dle)"}, nullptr, nullptr, badName}, // no-break space
        {{"ComponentName=spin#dle"}, nullptr, nullptr, badName},
        {{R"(ComponentName="spin\"dle")"}, nullptr, nullptr, badName},
        {{"ComponentName='spindle'"}, nullptr, nullptr, badName},
        {{"ComponentName=spindle,1"}, nullptr, nullptr, badName}, // a list, not an empty name

        {{"MaxSpeedRPM"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM="}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=0"}, nullptr, nullptr, range("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=-1"}, nullptr, nullptr, range("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=0x5DC0"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=24000.0"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=24,000"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=+24000"}, "24000", "MaxSpeedRPM\t\t: 24000\n", ""},
        {{"MaxSpeedRPM=2147483647"}, "2147483647", "MaxSpeedRPM\t\t: 2147483647\n", ""},
        {{"MaxSpeedRPM=2147483648"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=4294967297"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=24000 ; the drive's top"}, "24000", "MaxSpeedRPM\t\t: 24000\n", ""},
        {{"MaxSpeedRPM=24000 # not a comment"}, nullptr, nullptr, wrong("Common", "MaxSpeedRPM")},
        {{"MaxSpeedRPM=1000"}, "1000", "MaxSpeedRPM\t\t: 1000\n", range("Common", "MinSpeedRPM")},

        {{"MinSpeedRPM=24000"}, "24000", "MinSpeedRPM\t\t: 24000\n", ""},
        {{"MinSpeedRPM=24001"}, nullptr, nullptr, range("Common", "MinSpeedRPM")},
        {{"MinSpeedRPM=1"}, "1", "MinSpeedRPM\t\t: 1\n", ""},
        {{"MinSpeedRPM=0"}, nullptr, nullptr, range("Common", "MinSpeedRPM")},
        {{"MinSpeedRPM"}, nullptr, nullptr, wrong("Common", "MinSpeedRPM")},
        {{"MinSpeedRPM=0x10"}, nullptr, nullptr, wrong("Common", "MinSpeedRPM")},

        {{"StoppedRPM"}, "0", nullptr, ""},
        {{"StoppedRPM=0"}, "0", "StoppedRPM\t\t: 0\n", ""},
        {{"StoppedRPM=30"}, "30", "StoppedRPM\t\t: 30\n", ""},
        {{"StoppedRPM=-1"}, nullptr, nullptr, range("Common", "StoppedRPM")},
        {{"StoppedRPM=2.5"}, nullptr, nullptr, wrong("Common", "StoppedRPM")},
        {{"StoppedRPM=0x10"}, nullptr, nullptr, wrong("Common", "StoppedRPM")},
        {{"AtSpeedGate"}, "0", nullptr, ""},
        {{"AtSpeedGate=0"}, "0", "AtSpeedGate\t\t: 0\n", ""},
        {{"AtSpeedGate=1"}, "1", "AtSpeedGate\t\t: 1\n", ""},
        {{"AtSpeedGate=2"}, nullptr, nullptr, range("Common", "AtSpeedGate")},
        {{"AtSpeedGate=yes"}, nullptr, nullptr, wrong("Common", "AtSpeedGate")},
        // The gate's pin, "<comp>.spindle.at-speed-rpm", is one character longer than the
        // longest fixed pin.
        {{"AtSpeedGate=1", "ComponentName=" + std::string(26, 'c')},
         "1",
         "AtSpeedGate\t\t: 1\n",
         ""},
        {{"AtSpeedGate=1", "ComponentName=" + longest},
         nullptr,
         nullptr,
         range("Common", "AtSpeedGate")},
        {{"AtSpeedGate=0", "ComponentName=" + longest}, "0", "AtSpeedGate\t\t: 0\n", ""},
        {{"AtSpeedThreshold"}, "0.05", "AtSpeedThreshold\t: 0.05\n", ""},
        {{"AtSpeedThreshold=0"}, "0", "AtSpeedThreshold\t: 0.00\n", ""},
        {{"AtSpeedThreshold=1"}, "1", "AtSpeedThreshold\t: 1.00\n", ""},
        {{"AtSpeedThreshold=0.333"}, "0.333", "AtSpeedThreshold\t: 0.33\n", ""},
        {{"AtSpeedThreshold=1e-1"}, "0.1", "AtSpeedThreshold\t: 0.10\n", ""},
        {{"AtSpeedThreshold=-0.1"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=1.5"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=1.0000001"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=nan"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=NaN"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=inf"}, nullptr, nullptr, range("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=5%"}, nullptr, nullptr, wrong("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold=0,05"}, nullptr, nullptr, wrong("Common", "AtSpeedThreshold")},
        {{"AtSpeedThreshold="}, nullptr, nullptr, wrong("Common", "AtSpeedThreshold")},
    };
    for (const row_t &row : rows)
        run_row(group, row);
}

// Runs the group of a serial line. The rows cover the required keys, the defaults of the optional
// ones, and both ends of the ranges, one step inside and one step outside.
TEST(LoadRs485Group, Table)
{
    group_t group;
    group.name = "RS485";
    group.heading = "\n[RS485]\n";
    // The two keys of the connection errors must stay last, because the printed function below
    // drops them by their position. The slave address is written in hexadecimal here, while the
    // rows also give it in decimal.
    group.base = {{"SlaveAddress", "0x11"},
                  {"SerialDevice", "/dev/ttyUSB1"},
                  {"BaudRate", "9600"},
                  {"DataBits", "8"},
                  {"Parity", "E"},
                  {"StopBits", "2"},
                  {"LoopDelay", "100"},
                  {"ProtocolDelay", "5"},
                  {"IsConnectedDelay", "20"},
                  {"ConnectionErrorList", "5, 110"},
                  {"ConnectionDelay", "500"}};
    group.lines = {{"SlaveAddress", "SlaveAddress\t\t: 0x11 (17)\n"},
                   {"SerialDevice", "SerialDevice\t\t: /dev/ttyUSB1\n"},
                   {"BaudRate", "BaudRate\t\t: 9600\n"},
                   {"DataBits", "DataBits\t\t: 8\n"},
                   {"Parity", "Parity\t\t\t: E\n"},
                   {"StopBits", "StopBits\t\t: 2\n"},
                   {"LoopDelay", "LoopDelay\t\t: 100\n"},
                   {"ProtocolDelay", "ProtocolDelay\t\t: 5\n"},
                   {"IsConnectedDelay", "IsConnectedDelay\t: 20\n"},
                   {"ConnectionErrorList", "ConnectionErrorList\t: 5, 110\n"},
                   {"ConnectionDelay", "ConnectionDelay\t\t: 500\n"}};
    group.alt = {{"ConnectionDelay=0", "ConnectionDelay\t\t: 0\n"}};
    // Without entries in the list neither the list nor the delay is printed.
    group.printed = [&](const fields_t &values) {
        // Starts from the keys of the base, even one that a row leaves out. An omitted key with a
        // default is still listed with that default, and an omitted required key is the one
        // refused, at which the runner stops.
        std::vector<std::string> keys = all_keys(group.base);
        const fields_t::const_iterator list = values.find("ConnectionErrorList");
        // A value made of commas and blanks has no entry, so "," counts as an empty list, just
        // like an absent key or an empty value. Cutting two names off the end removes the list and
        // the delay that goes with it.
        if (list == values.end() || list->second.find_first_not_of(", ") == std::string::npos)
            keys.resize(keys.size() - 2);
        // Listed only when given, after the others.
        if (values.count("ReadBlocks"))
            keys.push_back("ReadBlocks");
        return keys;
    };
    // The record is filled by one call and copied out whole. The device name matters beyond its
    // own rows, since the runner builds the expected warning from this field.
    group.read = [](QSettings &settings, fields_t &fields) {
        rs485_config_t rs485;
        const int result = load_rs485_group(settings, rs485);
        fields["SlaveAddress"] = number(rs485.slaveAddress);
        fields["SerialDevice"] = rs485.serialDevice.toStdString();
        fields["BaudRate"] = number(rs485.baudRate);
        fields["DataBits"] = number(rs485.dataBits);
        fields["Parity"] = rs485.parity.toStdString();
        fields["StopBits"] = number(rs485.stopBits);
        fields["LoopDelay"] = number(rs485.loopDelay);
        fields["ProtocolDelay"] = number(rs485.protocolDelay);
        fields["IsConnectedDelay"] = number(rs485.isConnectedDelay);
        // The codes are joined with a bare comma, so the tables write "5,110" for the stored list,
        // while the printed line has a blank after the comma.
        std::string list;
        for (int code : rs485.connectionErrorList)
            list += (list.empty() ? "" : ",") + number(code);
        fields["ConnectionErrorList"] = list;
        fields["ConnectionDelay"] = number(rs485.connectionDelay);
        fields["ReadBlocks"] = number(rs485.readBlocks);
        return result;
    };

    // The address takes both number syntaxes and runs from 1 to 247. 0xFFFFFFFF reads as -1 and is
    // out of range, whereas 0x100000001 has nine digits and cannot be read; it must not become
    // address 1. Rates, delays and bit counts are decimal, so 0x2580 is refused as a baud rate.
    // The parity is taken in either case and stored as a capital. In the error list empty entries
    // are skipped and negative codes kept.
    const row_t rows[] = {
        {{"SlaveAddress"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress="}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        // Unit addresses only: 0 is the broadcast, which no drive answers.
        {{"SlaveAddress=0"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=1"}, "1", "SlaveAddress\t\t: 0x01 (1)\n", ""},
        {{"SlaveAddress=0x01"}, "1", "SlaveAddress\t\t: 0x01 (1)\n", ""},
        {{"SlaveAddress=+16"}, "16", "SlaveAddress\t\t: 0x10 (16)\n", ""},
        {{"SlaveAddress=0X1a"}, "26", "SlaveAddress\t\t: 0x1A (26)\n", ""},
        {{"SlaveAddress=247"}, "247", "SlaveAddress\t\t: 0xF7 (247)\n", ""},
        {{"SlaveAddress=0xF7"}, "247", "SlaveAddress\t\t: 0xF7 (247)\n", ""},
        {{"SlaveAddress=248"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=0xFF"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=255"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x000000001"}, "1", "SlaveAddress\t\t: 0x01 (1)\n", ""},
        {{"SlaveAddress=256"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x100"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=-1"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=0xFFFFFFFF"}, nullptr, nullptr, range("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x100000001"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=4294967297"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x1G"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=0x-1"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{R"(SlaveAddress="0x 1")"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=1e3"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},
        {{"SlaveAddress=12abc"}, nullptr, nullptr, wrong("RS485", "SlaveAddress")},

        {{"SerialDevice"}, nullptr, nullptr, wrong("RS485", "SerialDevice")},
        {{"SerialDevice="}, nullptr, nullptr, wrong("RS485", "SerialDevice")},
        {{"SerialDevice=/dev/a,b"}, nullptr, nullptr, wrong("RS485", "SerialDevice")},
        {{R"(SerialDevice="/dev/a,b")"}, "/dev/a,b", "SerialDevice\t\t: /dev/a,b\n", ""},
        {{"SerialDevice=/dev/my tty"}, "/dev/my tty", "SerialDevice\t\t: /dev/my tty\n", ""},

        {{"BaudRate"}, nullptr, nullptr, wrong("RS485", "BaudRate")},
        {{"BaudRate="}, nullptr, nullptr, wrong("RS485", "BaudRate")},
        {{"BaudRate=0"}, nullptr, nullptr, range("RS485", "BaudRate")},
        {{"BaudRate=-9600"}, nullptr, nullptr, range("RS485", "BaudRate")},
        {{"BaudRate=1234"}, "1234", "BaudRate\t\t: 1234\n", ""},
        // Rates that libmodbus does not know are set on the line as they are; below 300 baud
        // the silences alone would keep a stop from the drive for seconds, and no adapter runs
        // above 4 Mbaud.
        {{"BaudRate=1"}, nullptr, nullptr, range("RS485", "BaudRate")},
        {{"BaudRate=299"}, nullptr, nullptr, range("RS485", "BaudRate")},
        {{"BaudRate=300"}, "300", "BaudRate\t\t: 300\n", ""},
        {{"BaudRate=4000000"}, "4000000", "BaudRate\t\t: 4000000\n", ""},
        {{"BaudRate=4000001"}, nullptr, nullptr, range("RS485", "BaudRate")},
        {{"BaudRate=14400"}, "14400", "BaudRate\t\t: 14400\n", ""},
        {{"BaudRate=250000"}, "250000", "BaudRate\t\t: 250000\n", ""},
        {{"BaudRate=0x2580"}, nullptr, nullptr, wrong("RS485", "BaudRate")},
        {{"BaudRate=4294967297"}, nullptr, nullptr, wrong("RS485", "BaudRate")},

        {{"DataBits"}, "8", "DataBits\t\t: 8\n", ""},
        {{"DataBits=7"}, nullptr, nullptr, range("RS485", "DataBits")},
        {{"DataBits=9"}, nullptr, nullptr, range("RS485", "DataBits")},
        {{"DataBits=0x08"}, nullptr, nullptr, wrong("RS485", "DataBits")},

        {{"Parity"}, "N", "Parity\t\t\t: N\n", ""},
        {{"Parity=e"}, "E", "Parity\t\t\t: E\n", ""},
        {{"Parity=o"}, "O", "Parity\t\t\t: O\n", ""},
        {{"Parity=n"}, "N", "Parity\t\t\t: N\n", ""},
        {{"Parity="}, nullptr, nullptr, wrong("RS485", "Parity")},
        {{"Parity=None"}, nullptr, nullptr, wrong("RS485", "Parity")},
        {{"Parity=X"}, nullptr, nullptr, wrong("RS485", "Parity")},
        {{R"(Parity="E ")"}, nullptr, nullptr, wrong("RS485", "Parity")},

        {{"StopBits"}, "1", "StopBits\t\t: 1\n", ""},
        {{"StopBits=0"}, nullptr, nullptr, range("RS485", "StopBits")},
        {{"StopBits=3"}, nullptr, nullptr, range("RS485", "StopBits")},
        {{"StopBits=-1"}, nullptr, nullptr, range("RS485", "StopBits")},
        {{"StopBits=two"}, nullptr, nullptr, wrong("RS485", "StopBits")},

        {{"LoopDelay"}, "200", "LoopDelay\t\t: 200\n", ""},
        {{"LoopDelay=0"}, "0", "LoopDelay\t\t: 0\n", ""},
        {{"LoopDelay=10000"}, "10000", "LoopDelay\t\t: 10000\n", ""},
        {{"LoopDelay=10001"}, nullptr, nullptr, range("RS485", "LoopDelay")},
        {{"LoopDelay=-1"}, nullptr, nullptr, range("RS485", "LoopDelay")},
        {{"LoopDelay=4294967297"}, nullptr, nullptr, wrong("RS485", "LoopDelay")},

        {{"ProtocolDelay"}, "4", "ProtocolDelay\t\t: 4\n", ""},
        {{"ProtocolDelay=0"}, "0", "ProtocolDelay\t\t: 0\n", ""},
        {{"ProtocolDelay=100"}, "100", "ProtocolDelay\t\t: 100\n", ""},
        {{"ProtocolDelay=101"}, nullptr, nullptr, range("RS485", "ProtocolDelay")},
        {{"ProtocolDelay=-1"}, nullptr, nullptr, range("RS485", "ProtocolDelay")},

        {{"IsConnectedDelay"}, "10", "IsConnectedDelay\t: 10\n", ""},
        {{"IsConnectedDelay=1"}, "1", "IsConnectedDelay\t: 1\n", ""},
        {{"IsConnectedDelay=100"}, "100", "IsConnectedDelay\t: 100\n", ""},
        {{"IsConnectedDelay=0"}, nullptr, nullptr, range("RS485", "IsConnectedDelay")},
        {{"IsConnectedDelay=101"}, nullptr, nullptr, range("RS485", "IsConnectedDelay")},
        {{"IsConnectedDelay=-1"}, nullptr, nullptr, range("RS485", "IsConnectedDelay")},

        {{"ConnectionErrorList=5"}, "5", "ConnectionErrorList\t: 5\n", ""},
        {{"ConnectionErrorList=5,110"}, "5,110", "ConnectionErrorList\t: 5, 110\n", ""},
        {{"ConnectionErrorList=0x05, -5"}, "5,-5", "ConnectionErrorList\t: 5, -5\n", ""},
        {{"ConnectionErrorList=5,,110,"}, "5,110", "ConnectionErrorList\t: 5, 110\n", ""},
        {{"ConnectionErrorList=0x80000000"},
         "-2147483648",
         "ConnectionErrorList\t: -2147483648\n",
         ""},
        {{"ConnectionErrorList=110 ; unplugged"}, "110", "ConnectionErrorList\t: 110\n", ""},
        {{"ConnectionErrorList"}, "", nullptr, ""},
        {{"ConnectionErrorList="}, "", nullptr, ""},
        {{"ConnectionErrorList=,"}, "", nullptr, ""},
        {{"ConnectionErrorList=x"}, nullptr, nullptr, wrong("RS485", "ConnectionErrorList")},
        {{"ConnectionErrorList=5, x"}, nullptr, nullptr, wrong("RS485", "ConnectionErrorList")},
        {{"ConnectionErrorList=5 110"}, nullptr, nullptr, wrong("RS485", "ConnectionErrorList")},
        {{R"(ConnectionErrorList="5, 110")"},
         nullptr,
         nullptr,
         wrong("RS485", "ConnectionErrorList")}, // quoted: one item
        {{"ConnectionErrorList=0x100000005"},
         nullptr,
         nullptr,
         wrong("RS485", "ConnectionErrorList")},

        {{"ConnectionDelay"}, "1000", "ConnectionDelay\t\t: 1000\n", ""},
        {{"ConnectionDelay=0"}, "0", "ConnectionDelay\t\t: 0\n", ""},
        {{"ConnectionDelay=10000"}, "10000", "ConnectionDelay\t\t: 10000\n", ""},
        {{"ConnectionDelay=10001"}, nullptr, nullptr, range("RS485", "ConnectionDelay")},
        {{"ConnectionDelay=-1"}, nullptr, nullptr, range("RS485", "ConnectionDelay")},
        // Read and tested without a list too, only not printed.
        {{"ConnectionDelay=0", "ConnectionErrorList"}, "0", nullptr, ""},
        {{"ConnectionDelay=20000", "ConnectionErrorList"},
         nullptr,
         nullptr,
         range("RS485", "ConnectionDelay")},
        {{"ConnectionDelay=x", "ConnectionErrorList"},
         nullptr,
         nullptr,
         wrong("RS485", "ConnectionDelay")},

        // 0 or 2 to what one request of bits holds; 1 would be 0 under another name.
        {{"ReadBlocks"}, "0", nullptr, ""},
        {{"ReadBlocks=0"}, "0", "ReadBlocks\t\t: 0\n", ""},
        {{"ReadBlocks=2"}, "2", "ReadBlocks\t\t: 2\n", ""},
        {{"ReadBlocks=13"}, "13", "ReadBlocks\t\t: 13\n", ""},
        {{"ReadBlocks=125"}, "125", "ReadBlocks\t\t: 125\n", ""},
        {{"ReadBlocks=2000"}, "2000", "ReadBlocks\t\t: 2000\n", ""},
        {{"ReadBlocks=13", "ConnectionErrorList"}, "13", "ReadBlocks\t\t: 13\n", ""},
        {{"ReadBlocks=1"}, nullptr, nullptr, range("RS485", "ReadBlocks")},
        {{"ReadBlocks=2001"}, nullptr, nullptr, range("RS485", "ReadBlocks")},
        {{"ReadBlocks=-2"}, nullptr, nullptr, range("RS485", "ReadBlocks")},
        {{"ReadBlocks="}, nullptr, nullptr, wrong("RS485", "ReadBlocks")},
        {{"ReadBlocks=0x10"}, nullptr, nullptr, wrong("RS485", "ReadBlocks")},
        {{"ReadBlocks=many"}, nullptr, nullptr, wrong("RS485", "ReadBlocks")},
    };
    for (const row_t &row : rows)
        run_row(group, row);
}

// A TCP line: TcpAddress in place of SerialDevice, whose rate, format and silence are the
// gateway's. Each row is the whole group after SlaveAddress=1; the listing is check mode's.
TEST(LoadRs485Group, TcpAddress)
{
    // A row type of its own hides the one of the table runner. The runner is not used here,
    // because its base is a serial group and these rows replace the very keys it consists of.
    struct row_t {
        const char *keys;
        const char *host;
        int port;
        const char *listing; // after the heading and SlaveAddress
        std::string err;
    };
    // The two delays that a line through a gateway still has, at their defaults. ProtocolDelay
    // does not appear between them, unlike in the listing of a serial line.
    const char *tail = "LoopDelay\t\t: 200\nIsConnectedDelay\t: 10\n";
    // A host without a port gets 502, the registered port of Modbus TCP. An IPv6 address has to
    // stand in brackets, since in "::1" the colons could not be told from the one before a port,
    // and the listing puts the brackets back. Ports 0 and 65536 are numbers out of range, and "x"
    // is no number. The last row has no TcpAddress, so the reader asks for the serial device.
    const row_t rows[] = {
        {"TcpAddress=192.168.1.50\n", "192.168.1.50", 502, "TcpAddress\t\t: 192.168.1.50:502\n",
         ""},
        {"TcpAddress=gw.local:1502\n", "gw.local", 1502, "TcpAddress\t\t: gw.local:1502\n", ""},
        {"TcpAddress=[::1]:65535\n", "::1", 65535, "TcpAddress\t\t: [::1]:65535\n", ""},
        {"TcpAddress=gw:0\n", "", 0, "", range("RS485", "TcpAddress")},
        {"TcpAddress=gw:65536\n", "", 0, "", range("RS485", "TcpAddress")},
        {"TcpAddress=gw:x\n", "", 0, "", wrong("RS485", "TcpAddress")},
        {"TcpAddress=::1\n", "", 0, "", wrong("RS485", "TcpAddress")},
        {"TcpAddress=\n", "", 0, "", wrong("RS485", "TcpAddress")},
        {"TcpAddress=gw,other\n", "", 0, "", wrong("RS485", "TcpAddress")},
        // Both lines: which one is meant is not known.
        {"TcpAddress=gw\nSerialDevice=/dev/ttyUSB0\n", "gw", 502, "TcpAddress\t\t: gw:502\n",
         wrong("RS485", "SerialDevice")},
        // The serial keys of a file moved to a gateway are not read, even unreadable ones.
        {"TcpAddress=gw\nBaudRate=19200\nDataBits=8\nParity=E\nStopBits=2\nProtocolDelay=4\n", "gw",
         502, "TcpAddress\t\t: gw:502\n", ""},
        {"TcpAddress=gw\nBaudRate=fast\nParity=X\nProtocolDelay=-1\n", "gw", 502,
         "TcpAddress\t\t: gw:502\n", ""},
        // A gateway speaks Modbus RTU on its serial side, never the HY drive's frames.
        {"TcpAddress=gw\nProtocol=HY\n", "gw", 502, "TcpAddress\t\t: gw:502\n",
         wrong("RS485", "Protocol")},
        {"TcpAddress=gw\nProtocol=Modbus\n", "gw", 502, "TcpAddress\t\t: gw:502\n", ""},
        // Without it, a serial line as ever.
        {"BaudRate=19200\n", "", 0, "", wrong("RS485", "SerialDevice")},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.keys);
        // The text of the row follows the slave address directly, so it must bring its own line
        // ends and belongs to [RS485] as a whole.
        const std::string path = write_ini(std::string("[RS485]\nSlaveAddress=1\n") + r.keys);
        for (int check = 1; check >= 0; check--) {
            checkFlag = check;
            QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
            rs485_config_t rs485;
            capture_begin();
            const int result = load_rs485_group(settings, rs485);
            const captured_t captured = capture_end();
            EXPECT_EQ(result, r.err.empty() ? 0 : -1);
            EXPECT_EQ(captured.err, r.err);
            // The slave address is read before the choice between the two kinds of line, so its
            // line is expected in each row, even where the address of the gateway is refused.
            std::string listing =
                std::string("\n[RS485]\nSlaveAddress\t\t: 0x01 (1)\n") + r.listing;
            // Protocol is the last key: the others are listed before it is refused.
            if (r.err.empty() || r.err == wrong("RS485", "Protocol"))
                listing += tail;
            // Protocol is listed when the file gives it and it is accepted. In the row with HY the
            // key is refused, and the listing ends with the two delays.
            if (std::string(r.keys).find("Protocol=Modbus") != std::string::npos)
                listing += "Protocol\t\t: Modbus\n";
            EXPECT_EQ(captured.out, check ? listing : "");
            // A row that is refused and names no host was stopped at the address itself or has
            // none, so its record is not looked at. Rows with "gw" that are refused at a later key
            // go on, since host and port were stored before the refusal.
            if (!r.err.empty() && *r.host == 0)
                continue;
            // The host is kept without brackets, "::1" for "[::1]:65535", and the port apart from
            // it as a number.
            EXPECT_EQ(rs485.tcpHost.toStdString(), r.host);
            EXPECT_EQ(rs485.tcpPort, r.port);
            // Nothing of a serial line is taken: no silence, no wire time.
            EXPECT_EQ(rs485.baudRate, 0);
            EXPECT_EQ(rs485.protocolDelay, 0);
            EXPECT_TRUE(rs485.serialDevice.isEmpty());
        }
    }
    checkFlag = 0;
}

// Runs [Control], in which the function code selects one of two families of keys, registers or
// coils, and further keys are allowed only together with others. Most rows therefore need several
// edits to reach the key they test.
TEST(LoadCtrlGroup, Table)
{
    // The longest start sequence, as written, stored and listed.
    std::string sixteen, sixteenStored, sixteenLine = "StartSequence\t\t:";
    // Builds three forms of the same 16 words: "1,2,3" for the file, "1 2 3" for the stored text
    // and " 0x0001 (1) 0x0002 (2)" for the listing. A row below adds one more word to the first
    // form to pass the limit.
    for (int word = 1; word <= 16; word++) {
        // The longest text is " 0x0010 (16)", 12 characters and the final zero, so the buffer has
        // room for the words of this loop.
        char shown[20];
        snprintf(shown, sizeof shown, " 0x%04X (%d)", word, word);
        sixteen += (word > 1 ? "," : "") + number(word);
        sixteenStored += (word > 1 ? " " : "") + number(word);
        sixteenLine += shown;
    }
    sixteenLine += "\n";
    group_t group;
    group.name = "Control";
    group.heading = "\n[Control]\n";
    // Both families are in the file; the function code picks the one that is read.
    group.base = {{"Address", "0x2000"},         {"RunForwardValue", "0x0001"},
                  {"RunReverseValue", "0x0002"}, {"FaultResetValue", "0x0007"},
                  {"StopValue", "0x0005"},       {"RunCoil", "0x0010"},
                  {"DirectionCoil", "0x0011"},   {"FaultResetCoil", "0x0012"}};
    // FunctionCode is not in the base, so this line shows the default of 6. The lines from
    // FaultResetAddress on belong to keys that a row adds, and their values are those that the
    // second edits give, so the alternatives can be copied from here.
    group.lines = {{"FunctionCode", "FunctionCode\t\t: 0x06 (6)\n"},
                   {"Address", "Address\t\t\t: 0x2000 (8192)\n"},
                   {"RunForwardValue", "RunForwardValue\t\t: 0x0001 (1)\n"},
                   {"RunReverseValue", "RunReverseValue\t\t: 0x0002 (2)\n"},
                   {"FaultResetValue", "FaultResetValue\t\t: 0x0007 (7)\n"},
                   {"StopValue", "StopValue\t\t: 0x0005 (5)\n"},
                   {"RunCoil", "RunCoil\t\t\t: 0x0010 (16)\n"},
                   {"DirectionCoil", "DirectionCoil\t\t: 0x0011 (17)\n"},
                   {"FaultResetCoil", "FaultResetCoil\t\t: 0x0012 (18)\n"},
                   {"FaultResetAddress", "FaultResetAddress\t: 0x2002 (8194)\n"},
                   {"DirectionAddress", "DirectionAddress\t: 0x2001 (8193)\n"},
                   {"ForwardValue", "ForwardValue\t\t: 0x0000 (0)\n"},
                   {"ReverseValue", "ReverseValue\t\t: 0x0001 (1)\n"},
                   {"StartSequence", "StartSequence\t\t: 0x0006 (6) 0x0007 (7)\n"},
                   {"StateAddress", "StateAddress\t\t: 0x0C81 (3201)\n"},
                   {"StateMask", "StateMask\t\t: 0x006F (111)\n"},
                   {"StateValue", "StateValue\t\t: 0x0027 (39)\n"},
                   {"RunForwardCoil", "RunForwardCoil\t\t: 0x0049 (73)\n"},
                   {"RunReverseCoil", "RunReverseCoil\t\t: 0x004A (74)\n"},
                   {"StopCoil", "StopCoil\t\t: 0x004B (75)\n"}};
    // FunctionCode=6 needs no entry: as a second edit it would equal the default. The texts are
    // matched exactly, so the tables use these three spellings when the code is a second edit.
    group.alt = {{"FunctionCode=5", "FunctionCode\t\t: 0x05 (5)\n"},
                 {"FunctionCode=0x0F", "FunctionCode\t\t: 0x0F (15)\n"},
                 {"FunctionCode=16", "FunctionCode\t\t: 0x10 (16)\n"}};
    // Keys that a row gives beside the one it tests, each with the line of its value.
    for (const char *edit :
         {"DirectionAddress=0x2001", "StartSequence=6 7", "StateAddress=3201", "StateMask=0x006F",
          "RunForwardCoil=0x0049", "RunReverseCoil=0x004A", "StopCoil=0x004B"})
        group.alt[edit] = group.lines.at(key_of(edit));
    // The names stand in the order of reading. The runner stops at the first refused key, so a
    // name moved here would change the expected listing of the rows that fail at one of its
    // neighbours.
    static const char *const registerWords[] = {"DirectionAddress", "ForwardValue", "ReverseValue",
                                                "StartSequence",    "StateAddress", "StateMask",
                                                "StateValue"};
    // The three coils are read in this order. A file that gives just the stop coil is therefore
    // refused at RunForwardCoil, the first one absent.
    static const char *const actionCoils[] = {"RunForwardCoil", "RunReverseCoil", "StopCoil"};
    group.printed = [](const fields_t &values) {
        // The fallback 6 is the reader's own default. Text that is no number gives 0, which counts
        // as the register family, but the runner has then stopped at the refused function code
        // already.
        const long code = value_of(values, "FunctionCode", 6);
        const bool coils = code == 5 || code == 15;
        // With any action coil in the file all three are read, and the run and direction
        // coils only to be refused.
        bool action = false;
        for (const char *key : actionCoils)
            action = action || values.count(key);
        std::vector<std::string> keys = {"FunctionCode"};
        // In a file with an action coil, a run or direction coil is listed here so that the runner
        // finds the refused key and stops at it. Without an action coil both are listed even when
        // the file lacks them, since they are then required and one of them is the refused key.
        if (coils) {
            for (const char *key : {"RunCoil", "DirectionCoil"})
                if (!action || values.count(key))
                    keys.push_back(key);
        } else {
            keys.insert(keys.end(), {"Address", "RunForwardValue", "RunReverseValue"});
        }
        // Each family has its own fault reset key, and the one of the other family has no effect.
        // The value 0x1FFFF, 131071, stands for "no fault reset": it is above the 16 bits of a
        // register or an address, and the file may write it out or leave the key away. Either way
        // no line is printed.
        const char *faultReset = coils ? "FaultResetCoil" : "FaultResetValue";
        if (value_of(values, faultReset, 0x1FFFF) != 0x1FFFF)
            keys.push_back(faultReset);
        // The stop value is read after the fault reset value. A file in which both are bad is
        // refused at the fault reset value, which one of the rows checks.
        if (!coils)
            keys.push_back("StopValue");
        if (!coils && values.count("FaultResetAddress"))
            keys.push_back("FaultResetAddress");
        // The new keys after the others, each only when the file gives it.
        if (!coils)
            for (const char *key : registerWords)
                if (values.count(key))
                    keys.push_back(key);
        // The action coils are read last, after the fault reset coil, and are listed together
        // because the first makes the others required.
        if (coils && action)
            keys.insert(keys.end(), std::begin(actionCoils), std::end(actionCoils));
        return keys;
    };
    // The fields of both families are copied out, whichever was read. That lets a row prove that a
    // key of the other family left its field at the default, such as 131071 for StopCoil=x in
    // register mode.
    group.read = [](QSettings &settings, fields_t &fields) {
        control_config_t control;
        const int result = load_ctrl_group(settings, control);
        fields["FunctionCode"] = number(control.functionCode);
        fields["Address"] = number(control.address);
        fields["RunForwardValue"] = number(control.runForwardValue);
        fields["RunReverseValue"] = number(control.runReverseValue);
        fields["FaultResetValue"] = number(control.faultResetValue);
        fields["StopValue"] = number(control.stopValue);
        fields["RunCoil"] = number(control.runCoil);
        fields["DirectionCoil"] = number(control.directionCoil);
        fields["FaultResetCoil"] = number(control.faultResetCoil);
        fields["FaultResetAddress"] = number(control.faultResetAddress);
        fields["DirectionAddress"] = number(control.directionAddress);
        fields["ForwardValue"] = number(control.forwardValue);
        fields["ReverseValue"] = number(control.reverseValue);
        // The words are joined by blanks, whatever separated them in the file. "6 7", "6,7" and a
        // quoted "6, 7" are thus compared with the same stored text.
        std::string sequence;
        for (int word : control.startSequence)
            sequence += (sequence.empty() ? "" : " ") + number(word);
        fields["StartSequence"] = sequence;
        fields["StateAddress"] = number(control.stateAddress);
        fields["StateMask"] = number(control.stateMask);
        fields["StateValue"] = number(control.stateValue);
        fields["RunForwardCoil"] = number(control.runForwardCoil);
        fields["RunReverseCoil"] = number(control.runReverseCoil);
        fields["StopCoil"] = number(control.stopCoil);
        return result;
    };

    // The accepted function codes are 5, 6, 15 and 16. A key of the family not selected is ignored
    // even when it cannot be read, but a key that lacks its partner is refused: a state address
    // without a start sequence, or a direction word without a direction register. The state value
    // must lie within the mask: 0x0037 & 0x006F is 0x0027, so bit 0x0010 is outside and the value
    // out of range, while under the default mask 0xFFFF it is accepted.
    const row_t rows[] = {
        {{"FunctionCode"}, "6", "FunctionCode\t\t: 0x06 (6)\n", ""},
        {{"FunctionCode=0x06"}, "6", "FunctionCode\t\t: 0x06 (6)\n", ""},
        {{"FunctionCode=16"}, "16", "FunctionCode\t\t: 0x10 (16)\n", ""},
        {{"FunctionCode=0x10"}, "16", "FunctionCode\t\t: 0x10 (16)\n", ""},
        {{"FunctionCode=0X10"}, "16", "FunctionCode\t\t: 0x10 (16)\n", ""},
        {{"FunctionCode=5"}, "5", "FunctionCode\t\t: 0x05 (5)\n", ""},
        {{"FunctionCode=0x0F"}, "15", "FunctionCode\t\t: 0x0F (15)\n", ""},
        {{"FunctionCode=15"}, "15", "FunctionCode\t\t: 0x0F (15)\n", ""},
        {{"FunctionCode=3"}, nullptr, nullptr, range("Control", "FunctionCode")},
        {{"FunctionCode=0x03"}, nullptr, nullptr, range("Control", "FunctionCode")},
        {{"FunctionCode=0"}, nullptr, nullptr, range("Control", "FunctionCode")},
        {{"FunctionCode=abc"}, nullptr, nullptr, wrong("Control", "FunctionCode")},
        {{"FunctionCode="}, nullptr, nullptr, wrong("Control", "FunctionCode")},

        {{"Address=0xFFFF"}, "65535", "Address\t\t\t: 0xFFFF (65535)\n", ""},
        {{"Address=0"}, "0", "Address\t\t\t: 0x0000 (0)\n", ""},
        {{"Address=0x10000"}, nullptr, nullptr, range("Control", "Address")},
        {{"Address=-1"}, nullptr, nullptr, range("Control", "Address")},
        {{"Address="}, nullptr, nullptr, wrong("Control", "Address")},
        {{"Address"}, nullptr, nullptr, wrong("Control", "Address")},
        {{"RunForwardValue"}, nullptr, nullptr, wrong("Control", "RunForwardValue")},
        {{"RunForwardValue=65535"}, "65535", "RunForwardValue\t\t: 0xFFFF (65535)\n", ""},
        {{"RunForwardValue=65536"}, nullptr, nullptr, range("Control", "RunForwardValue")},
        {{"RunReverseValue=0x1FFFF"}, nullptr, nullptr, range("Control", "RunReverseValue")},
        {{"RunReverseValue=0x"}, nullptr, nullptr, wrong("Control", "RunReverseValue")},

        {{"FaultResetValue"}, "131071", nullptr, ""},
        {{"FaultResetValue=0x1FFFF"}, "131071", nullptr, ""},
        {{"FaultResetValue=131071"}, "131071", nullptr, ""},
        {{"FaultResetValue=0x0001FFFF"}, "131071", nullptr, ""},
        {{"FaultResetValue=0"}, "0", "FaultResetValue\t\t: 0x0000 (0)\n", ""},
        {{"FaultResetValue=0xFFFF"}, "65535", "FaultResetValue\t\t: 0xFFFF (65535)\n", ""},
        {{"FaultResetValue=0x1FFFE"}, nullptr, nullptr, range("Control", "FaultResetValue")},
        {{"FaultResetValue=0x10000"}, nullptr, nullptr, range("Control", "FaultResetValue")},
        {{"FaultResetValue=-1"}, nullptr, nullptr, range("Control", "FaultResetValue")},
        {{"FaultResetValue=x"}, nullptr, nullptr, wrong("Control", "FaultResetValue")},
        // Read after the fault reset value, though the record holds it before.
        {{"StopValue"}, nullptr, nullptr, wrong("Control", "StopValue")},
        {{"StopValue", "FaultResetValue=x"}, nullptr, nullptr, wrong("Control", "FaultResetValue")},
        {{"StopValue=0x10000"}, nullptr, nullptr, range("Control", "StopValue")},

        // Coils: the register family is not read, however wrong it is.
        {{"FunctionCode=5", "RunCoil"},
         "5",
         "FunctionCode\t\t: 0x05 (5)\n",
         wrong("Control", "RunCoil")},
        {{"FunctionCode=5", "Address=x", "StopValue"}, "5", "FunctionCode\t\t: 0x05 (5)\n", ""},
        {{"RunCoil=0xFFFF", "FunctionCode=5"}, "65535", "RunCoil\t\t\t: 0xFFFF (65535)\n", ""},
        {{"RunCoil=-1", "FunctionCode=5"}, nullptr, nullptr, range("Control", "RunCoil")},
        {{"DirectionCoil=0x10000", "FunctionCode=0x0F"},
         nullptr,
         nullptr,
         range("Control", "DirectionCoil")},
        {{"DirectionCoil=", "FunctionCode=0x0F"},
         nullptr,
         nullptr,
         wrong("Control", "DirectionCoil")},
        {{"FaultResetCoil", "FunctionCode=5"}, "131071", nullptr, ""},
        {{"FaultResetCoil=0x1FFFF", "FunctionCode=5"}, "131071", nullptr, ""},
        {{"FaultResetCoil=0", "FunctionCode=5"}, "0", "FaultResetCoil\t\t: 0x0000 (0)\n", ""},
        {{"FaultResetCoil=0x1FFFE", "FunctionCode=5"},
         nullptr,
         nullptr,
         range("Control", "FaultResetCoil")},
        // Only the coil marks fault reset in coil mode, only the value in register mode.
        {{"FaultResetCoil", "FunctionCode=5", "FaultResetValue=0x0007"}, "131071", nullptr, ""},
        {{"FaultResetValue", "FunctionCode=16", "FaultResetCoil=0x0012"}, "131071", nullptr, ""},
        {{"RunCoil=x", "FunctionCode=16"}, nullptr, nullptr, ""},

        // The fault reset register: left out, the control register takes the reset.
        {{"FaultResetAddress"}, "131071", nullptr, ""},
        {{"FaultResetAddress=0x2002"}, "8194", "FaultResetAddress\t: 0x2002 (8194)\n", ""},
        {{"FaultResetAddress=8194"}, "8194", "FaultResetAddress\t: 0x2002 (8194)\n", ""},
        {{"FaultResetAddress=0"}, "0", "FaultResetAddress\t: 0x0000 (0)\n", ""},
        {{"FaultResetAddress=0xFFFF"}, "65535", "FaultResetAddress\t: 0xFFFF (65535)\n", ""},
        {{"FaultResetAddress=0x2002", "FunctionCode=16"},
         "8194",
         "FaultResetAddress\t: 0x2002 (8194)\n",
         ""},
        {{"FaultResetAddress=0x2002", "FaultResetValue"},
         "8194",
         "FaultResetAddress\t: 0x2002 (8194)\n",
         ""},
        {{"FaultResetAddress=0x10000"}, nullptr, nullptr, range("Control", "FaultResetAddress")},
        {{"FaultResetAddress=0x1FFFF"}, nullptr, nullptr, range("Control", "FaultResetAddress")},
        {{"FaultResetAddress=-1"}, nullptr, nullptr, range("Control", "FaultResetAddress")},
        {{"FaultResetAddress="}, nullptr, nullptr, wrong("Control", "FaultResetAddress")},
        {{"FaultResetAddress=x"}, nullptr, nullptr, wrong("Control", "FaultResetAddress")},
        {{"FaultResetAddress=0x"}, nullptr, nullptr, wrong("Control", "FaultResetAddress")},
        {{"FaultResetAddress=x", "StopValue"}, nullptr, nullptr, wrong("Control", "StopValue")},
        // Not read in coil mode, however wrong.
        {{"FaultResetAddress=x", "FunctionCode=5"}, "131071", nullptr, ""},
        {{"FaultResetAddress=0x2002", "FunctionCode=0x0F"}, "131071", nullptr, ""},

        // A direction register beside the control register, never the control register itself.
        {{"DirectionAddress"}, "131071", nullptr, ""},
        {{"DirectionAddress=0x2001"}, "8193", "DirectionAddress\t: 0x2001 (8193)\n", ""},
        {{"DirectionAddress=0"}, "0", "DirectionAddress\t: 0x0000 (0)\n", ""},
        {{"DirectionAddress=0x2000"}, nullptr, nullptr, range("Control", "DirectionAddress")},
        {{"DirectionAddress=8192"}, nullptr, nullptr, range("Control", "DirectionAddress")},
        {{"DirectionAddress=0x10000"}, nullptr, nullptr, range("Control", "DirectionAddress")},
        {{"DirectionAddress=-1"}, nullptr, nullptr, range("Control", "DirectionAddress")},
        {{"DirectionAddress="}, nullptr, nullptr, wrong("Control", "DirectionAddress")},
        {{"DirectionAddress=x"}, nullptr, nullptr, wrong("Control", "DirectionAddress")},
        {{"DirectionAddress=0x2001", "FunctionCode=5"}, "131071", nullptr, ""},
        {{"ForwardValue", "DirectionAddress=0x2001"}, "0", nullptr, ""},
        {{"ForwardValue=0x0003", "DirectionAddress=0x2001"},
         "3",
         "ForwardValue\t\t: 0x0003 (3)\n",
         ""},
        {{"ForwardValue=0x10000", "DirectionAddress=0x2001"},
         nullptr,
         nullptr,
         range("Control", "ForwardValue")},
        {{"ForwardValue=", "DirectionAddress=0x2001"},
         nullptr,
         nullptr,
         wrong("Control", "ForwardValue")},
        {{"ReverseValue", "DirectionAddress=0x2001"}, "1", nullptr, ""},
        {{"ReverseValue=0xFFFF", "DirectionAddress=0x2001"},
         "65535",
         "ReverseValue\t\t: 0xFFFF (65535)\n",
         ""},
        {{"ReverseValue=x", "DirectionAddress=0x2001"},
         nullptr,
         nullptr,
         wrong("Control", "ReverseValue")},
        // Direction words without a direction register: misplaced, refused even at their default.
        {{"ForwardValue=0"}, nullptr, nullptr, wrong("Control", "ForwardValue")},
        {{"ReverseValue=1"}, nullptr, nullptr, wrong("Control", "ReverseValue")},
        {{"ReverseValue=1", "FunctionCode=5"}, "1", nullptr, ""},

        // The start sequence: 1 to 16 words, separated by blanks or commas.
        {{"StartSequence"}, "", nullptr, ""},
        {{"StartSequence=6 7"}, "6 7", "StartSequence\t\t: 0x0006 (6) 0x0007 (7)\n", ""},
        {{"StartSequence=6,7"}, "6 7", "StartSequence\t\t: 0x0006 (6) 0x0007 (7)\n", ""},
        {{"StartSequence=6 , 0x7,"}, "6 7", "StartSequence\t\t: 0x0006 (6) 0x0007 (7)\n", ""},
        {{"StartSequence=\"6, 7\""}, "6 7", "StartSequence\t\t: 0x0006 (6) 0x0007 (7)\n", ""},
        {{"StartSequence=0x0476 0x0477"},
         "1142 1143",
         "StartSequence\t\t: 0x0476 (1142) 0x0477 (1143)\n",
         ""},
        {{"StartSequence=0xFFFF"}, "65535", "StartSequence\t\t: 0xFFFF (65535)\n", ""},
        {{"StartSequence=" + sixteen}, sixteenStored.c_str(), sixteenLine.c_str(), ""},
        {{"StartSequence=" + sixteen + " 1"}, nullptr, nullptr, range("Control", "StartSequence")},
        {{"StartSequence=6 0x10000"}, nullptr, nullptr, range("Control", "StartSequence")},
        {{"StartSequence=-1"}, nullptr, nullptr, range("Control", "StartSequence")},
        {{"StartSequence=6 x"}, nullptr, nullptr, wrong("Control", "StartSequence")},
        {{"StartSequence=6 0x"}, nullptr, nullptr, wrong("Control", "StartSequence")},
        {{"StartSequence=6.5"}, nullptr, nullptr, wrong("Control", "StartSequence")},
        {{"StartSequence="}, nullptr, nullptr, wrong("Control", "StartSequence")},
        {{"StartSequence=,"}, nullptr, nullptr, wrong("Control", "StartSequence")},
        {{"StartSequence=6 7", "FunctionCode=0x0F"}, "", nullptr, ""},

        // The state word: only with a start sequence; a value with a bit outside the mask
        // never matches.
        {{"StateAddress", "StartSequence=6 7"}, "131071", nullptr, ""},
        {{"StateAddress=3201", "StartSequence=6 7"},
         "3201",
         "StateAddress\t\t: 0x0C81 (3201)\n",
         ""},
        {{"StateAddress=0x10000", "StartSequence=6 7"},
         nullptr,
         nullptr,
         range("Control", "StateAddress")},
        {{"StateAddress=", "StartSequence=6 7"},
         nullptr,
         nullptr,
         wrong("Control", "StateAddress")},
        {{"StateAddress=3201"}, nullptr, nullptr, wrong("Control", "StateAddress")},
        {{"StateMask", "StateAddress=3201", "StartSequence=6 7"}, "65535", nullptr, ""},
        {{"StateMask=0x006F", "StateAddress=3201", "StartSequence=6 7"},
         "111",
         "StateMask\t\t: 0x006F (111)\n",
         ""},
        {{"StateMask=0x10000", "StateAddress=3201", "StartSequence=6 7"},
         nullptr,
         nullptr,
         range("Control", "StateMask")},
        {{"StateMask=0x006F", "StartSequence=6 7"},
         nullptr,
         nullptr,
         wrong("Control", "StateMask")},
        {{"StateValue", "StateAddress=3201", "StartSequence=6 7"}, "0", nullptr, ""},
        {{"StateValue=0x0027", "StateMask=0x006F", "StateAddress=3201", "StartSequence=6 7"},
         "39",
         "StateValue\t\t: 0x0027 (39)\n",
         ""},
        {{"StateValue=0x0037", "StateAddress=3201", "StartSequence=6 7"},
         "55",
         "StateValue\t\t: 0x0037 (55)\n",
         ""},
        {{"StateValue=0x0037", "StateMask=0x006F", "StateAddress=3201", "StartSequence=6 7"},
         nullptr,
         nullptr,
         range("Control", "StateValue")},
        {{"StateValue=0x10000", "StateAddress=3201", "StartSequence=6 7"},
         nullptr,
         nullptr,
         range("Control", "StateValue")},
        {{"StateValue=x", "StateAddress=3201", "StartSequence=6 7"},
         nullptr,
         nullptr,
         wrong("Control", "StateValue")},
        {{"StateValue=0x0027", "StartSequence=6 7"},
         nullptr,
         nullptr,
         wrong("Control", "StateValue")},
        {{"StateValue=0"}, nullptr, nullptr, wrong("Control", "StateValue")},
        {{"StateAddress=3201", "FunctionCode=5"}, "131071", nullptr, ""},

        // One coil per action: all three, in place of the run and direction coils.
        {{"RunForwardCoil=0x0049", "FunctionCode=5", "RunCoil", "DirectionCoil",
          "RunReverseCoil=0x004A", "StopCoil=0x004B"},
         "73",
         "RunForwardCoil\t\t: 0x0049 (73)\n",
         ""},
        {{"StopCoil=0", "FunctionCode=0x0F", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         "0",
         "StopCoil\t\t: 0x0000 (0)\n",
         ""},
        {{"RunReverseCoil=0xFFFF", "FunctionCode=5", "RunCoil", "DirectionCoil",
          "RunForwardCoil=0x0049", "StopCoil=0x004B"},
         "65535",
         "RunReverseCoil\t\t: 0xFFFF (65535)\n",
         ""},
        {{"StopCoil", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         nullptr,
         nullptr,
         wrong("Control", "StopCoil")},
        {{"RunReverseCoil", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "StopCoil=0x004B"},
         nullptr,
         nullptr,
         wrong("Control", "RunReverseCoil")},
        {{"StopCoil=0x004B", "FunctionCode=5", "RunCoil", "DirectionCoil"},
         nullptr,
         nullptr,
         wrong("Control", "RunForwardCoil")},
        {{"StopCoil=", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         nullptr,
         nullptr,
         wrong("Control", "StopCoil")},
        {{"StopCoil=0x10000", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         nullptr,
         nullptr,
         range("Control", "StopCoil")},
        // One coil for two actions.
        {{"StopCoil=0x0049", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         nullptr,
         nullptr,
         range("Control", "StopCoil")},
        {{"StopCoil=0x004A", "FunctionCode=5", "RunCoil", "DirectionCoil", "RunForwardCoil=0x0049",
          "RunReverseCoil=0x004A"},
         nullptr,
         nullptr,
         range("Control", "StopCoil")},
        {{"RunReverseCoil=0x0049", "FunctionCode=5", "RunCoil", "DirectionCoil",
          "RunForwardCoil=0x0049", "StopCoil=0x004B"},
         nullptr,
         nullptr,
         range("Control", "RunReverseCoil")},
        // Both kinds of coil in one file.
        {{"RunForwardCoil=0x0049", "FunctionCode=5", "RunReverseCoil=0x004A", "StopCoil=0x004B"},
         nullptr,
         nullptr,
         wrong("Control", "RunCoil")},
        {{"RunForwardCoil=0x0049", "FunctionCode=5", "RunCoil", "RunReverseCoil=0x004A",
          "StopCoil=0x004B"},
         nullptr,
         nullptr,
         wrong("Control", "DirectionCoil")},
        {{"StopCoil=0x004B", "FunctionCode=5", "DirectionCoil"},
         nullptr,
         nullptr,
         wrong("Control", "RunCoil")},
        // Without them, the run and direction coils stay required.
        {{"DirectionCoil", "FunctionCode=5"}, nullptr, nullptr, wrong("Control", "DirectionCoil")},
        // Not read in register mode.
        {{"StopCoil=x"}, "131071", nullptr, ""},
        {{"RunForwardCoil=0x0049"}, "131071", nullptr, ""},
    };
    // The rows hold pointers into the strings built at the top of this test, such as the one for
    // 16 words, so those have to live until this loop is done.
    for (const row_t &row : rows)
        run_row(group, row);
}

// [SpindleRpmIn] and [SpindleRpmOut] share their keys but for the function code.
static group_t rpm_group(const char *name, bool in)
{
    // Builds the description for either direction of the speed. IN selects the base, the keys that
    // are listed and the reader that is called; the lines and alternatives are one set for both,
    // of which each direction uses a part.
    group_t group;
    group.name = name;
    group.heading = std::string("\n[") + name + "]\n";
    group.base = {{"Address", "0x1000"}, {"Multiplier", "3"}, {"Divider", "2"}};
    // The speed to the drive has its function code at the head of the file and of the listing. The
    // base of the output speed leaves it out, so its rows work with the default unless they give
    // one.
    if (in)
        group.base.insert(group.base.begin(), {"FunctionCode", "0x10"});
    // The line of the function code, 16, suits the input speed. Rows of the output speed that give
    // a code as a second edit replace it by an entry of the table below.
    group.lines = {{"FunctionCode", "FunctionCode\t\t: 0x10 (16)\n"},
                   {"Address", "Address\t\t\t: 0x1000 (4096)\n"},
                   {"Multiplier", "Multiplier\t\t: 3\n"},
                   {"Divider", "Divider\t\t\t: 2\n"},
                   {"Signed", "Signed\t\t\t: 0\n"},
                   {"Words", "Words\t\t\t: 2\n"},
                   {"WordOrder", "WordOrder\t\t: HighFirst\n"}};
    // The first two entries have no equals sign: they are for rows that leave the scale out, in
    // which case the reader takes 1 and check mode prints it.
    group.alt = {{"Multiplier", "Multiplier\t\t: 1\n"},
                 {"Divider", "Divider\t\t\t: 1\n"},
                 {"FunctionCode=4", "FunctionCode\t\t: 0x04 (4)\n"},
                 {"Address=0xFFFE", "Address\t\t\t: 0xFFFE (65534)\n"},
                 {"Address=0xFFFF", "Address\t\t\t: 0xFFFF (65535)\n"},
                 {"Words=1", "Words\t\t\t: 1\n"},
                 {"Words=2", "Words\t\t\t: 2\n"},
                 {"Signed=1", "Signed\t\t\t: 1\n"}};
    // The output speed lists its function code, and both groups the new keys, only when the
    // file gives them.
    group.printed = [in](const fields_t &values) {
        // Address and scale are listed in each case. When the file lacks the address it is the
        // refused key, and a scale that is left out appears with its default.
        std::vector<std::string> keys = {"Address", "Multiplier", "Divider"};
        if (in)
            keys.insert(keys.begin(), "FunctionCode");
        // The output speed reads its function code after the scale, the input speed before the
        // address. For the input speed just Signed is optional in this sense, since Words and
        // WordOrder are keys of the output speed.
        std::vector<const char *> given = {"Signed"};
        if (!in)
            given = {"FunctionCode", "Signed", "Words", "WordOrder"};
        for (const char *key : given)
            if (values.count(key))
                keys.push_back(key);
        return keys;
    };
    // IN is captured by value, here and in the function above, because the group is returned and
    // its functions run after this one has ended.
    group.read = [in](QSettings &settings, fields_t &fields) {
        if (in) {
            spindle_in_config_t rpmIn;
            const int result = load_rpm_in_group(settings, rpmIn);
            fields["FunctionCode"] = number(rpmIn.functionCode);
            fields["Address"] = number(rpmIn.address);
            fields["Multiplier"] = number(rpmIn.multiplier);
            fields["Divider"] = number(rpmIn.divider);
            fields["Signed"] = number(rpmIn.isSigned);
            return result;
        }
        // The code of the output speed is read late, after the scale, but it is stored like the
        // other fields, so a row without the key sees the default of 3.
        spindle_out_config_t rpmOut;
        const int result = load_rpm_out_group(settings, rpmOut);
        fields["Address"] = number(rpmOut.address);
        fields["Multiplier"] = number(rpmOut.multiplier);
        fields["Divider"] = number(rpmOut.divider);
        fields["FunctionCode"] = number(rpmOut.functionCode);
        fields["Signed"] = number(rpmOut.isSigned);
        fields["Words"] = number(rpmOut.words);
        // The order is compared by its number: 0 is HighFirst, the default, and 1 is LowFirst.
        fields["WordOrder"] = number(rpmOut.wordOrder);
        return result;
    };
    return group;
}

// Runs the group of the speed that is sent to the drive. Its function code must be one that writes
// a register, and its scale a positive whole number.
TEST(LoadRpmInGroup, Table)
{
    const group_t group = rpm_group("SpindleRpmIn", true);
    const char *g = "SpindleRpmIn";
    // The first row leaves out three keys at once: the code falls back to 6, and the scale to 1/1
    // with lines from the alternatives. A scale is decimal text, so 0x10 and 1.5 cannot be read,
    // whereas 0 and -2 can and are out of range. The last row has two bad keys and is refused at
    // the divider, which is read first.
    const row_t rows[] = {
        {{"FunctionCode", "Multiplier", "Divider"}, "6", "FunctionCode\t\t: 0x06 (6)\n", ""},
        {{"FunctionCode=6"}, "6", "FunctionCode\t\t: 0x06 (6)\n", ""},
        {{"FunctionCode=16"}, "16", "FunctionCode\t\t: 0x10 (16)\n", ""},
        {{"FunctionCode=0X10"}, "16", "FunctionCode\t\t: 0x10 (16)\n", ""},
        {{"FunctionCode=5"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=3"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=0x"}, nullptr, nullptr, wrong(g, "FunctionCode")},
        {{"FunctionCode=x"}, nullptr, nullptr, wrong(g, "FunctionCode")},

        {{"Address"}, nullptr, nullptr, wrong(g, "Address")},
        {{"Address=65535"}, "65535", "Address\t\t\t: 0xFFFF (65535)\n", ""},
        {{"Address=0x0000FFFF"}, "65535", "Address\t\t\t: 0xFFFF (65535)\n", ""},
        {{"Address=0x10000"}, nullptr, nullptr, range(g, "Address")},
        {{"Address=-1"}, nullptr, nullptr, range(g, "Address")},

        {{"Multiplier"}, "1", "Multiplier\t\t: 1\n", ""},
        {{"Multiplier=0"}, nullptr, nullptr, range(g, "Multiplier")},
        {{"Multiplier=-2"}, nullptr, nullptr, range(g, "Multiplier")},
        {{"Multiplier=0x10"}, nullptr, nullptr, wrong(g, "Multiplier")},
        {{"Multiplier=1.5"}, nullptr, nullptr, wrong(g, "Multiplier")},
        {{"Multiplier=4294967297"}, nullptr, nullptr, wrong(g, "Multiplier")},
        {{"Multiplier=2147483647"}, "2147483647", "Multiplier\t\t: 2147483647\n", ""},

        {{"Divider"}, "1", "Divider\t\t\t: 1\n", ""},
        {{"Divider=0"}, nullptr, nullptr, range(g, "Divider")},
        {{"Divider=x"}, nullptr, nullptr, wrong(g, "Divider")},

        // A signed speed word: the sign gives the direction.
        {{"Signed"}, "0", nullptr, ""},
        {{"Signed=0"}, "0", "Signed\t\t\t: 0\n", ""},
        {{"Signed=1"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=2"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=-1"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=0x1"}, nullptr, nullptr, wrong(g, "Signed")},
        {{"Signed="}, nullptr, nullptr, wrong(g, "Signed")},
        // Read after the scale.
        {{"Signed=x", "Divider=0"}, nullptr, nullptr, range(g, "Divider")},
    };
    for (const row_t &row : rows)
        run_row(group, row);
}

// Runs the group of the speed that is read back. The codes 3 and 4 are accepted, which read
// registers; those that read bits or write are out of range.
TEST(LoadRpmOutGroup, Table)
{
    const group_t group = rpm_group("SpindleRpmOut", false);
    const char *g = "SpindleRpmOut";
    // An address with two words must leave room for the second register: 0xFFFE reaches 0xFFFF and
    // passes, 0xFFFF would reach 0x10000 and is refused. The message then names Words and not
    // Address, since the address alone was in range when it was read. A word order needs Words=2;
    // with one register it is refused even at its default.
    const row_t rows[] = {
        {{"FunctionCode", "Multiplier", "Divider"}, "3", nullptr, ""},
        {{"FunctionCode=3"}, "3", "FunctionCode\t\t: 0x03 (3)\n", ""},
        {{"FunctionCode=0x04"}, "4", "FunctionCode\t\t: 0x04 (4)\n", ""},
        {{"FunctionCode=4"}, "4", "FunctionCode\t\t: 0x04 (4)\n", ""},
        {{"FunctionCode=16"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=6"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=1"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=2"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=x"}, nullptr, nullptr, wrong(g, "FunctionCode")},
        {{"FunctionCode="}, nullptr, nullptr, wrong(g, "FunctionCode")},
        // Read after the scale.
        {{"FunctionCode=x", "Divider=0"}, nullptr, nullptr, range(g, "Divider")},

        {{"Signed"}, "0", nullptr, ""},
        {{"Signed=0"}, "0", "Signed\t\t\t: 0\n", ""},
        {{"Signed=1"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "FunctionCode=4"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "FunctionCode=5"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"Signed=2"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=-1"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=0x1"}, nullptr, nullptr, wrong(g, "Signed")},
        {{"Signed=yes"}, nullptr, nullptr, wrong(g, "Signed")},
        {{"Signed="}, nullptr, nullptr, wrong(g, "Signed")},

        {{"Address"}, nullptr, nullptr, wrong(g, "Address")},
        {{"Address=0"}, "0", "Address\t\t\t: 0x0000 (0)\n", ""},
        {{"Address=0xFFFF"}, "65535", "Address\t\t\t: 0xFFFF (65535)\n", ""},
        {{"Address=0x10000"}, nullptr, nullptr, range(g, "Address")},
        {{"Address=-1"}, nullptr, nullptr, range(g, "Address")},
        {{"Address=12abc"}, nullptr, nullptr, wrong(g, "Address")},

        {{"Multiplier"}, "1", "Multiplier\t\t: 1\n", ""},
        {{"Multiplier=0"}, nullptr, nullptr, range(g, "Multiplier")},
        {{"Multiplier=0x2"}, nullptr, nullptr, wrong(g, "Multiplier")},

        {{"Divider"}, "1", "Divider\t\t\t: 1\n", ""},
        {{"Divider=0"}, nullptr, nullptr, range(g, "Divider")},
        {{"Divider=-1"}, nullptr, nullptr, range(g, "Divider")},

        // A 32-bit value in two registers from Address on, in either order.
        {{"Words"}, "1", nullptr, ""},
        {{"Words=1"}, "1", "Words\t\t\t: 1\n", ""},
        {{"Words=2"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=2", "Signed=1"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=2", "Address=0xFFFE"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=1", "Address=0xFFFF"}, "1", "Words\t\t\t: 1\n", ""},
        {{"Words=2", "Address=0xFFFF"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=0"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=3"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=0x2"}, nullptr, nullptr, wrong(g, "Words")},
        {{"Words="}, nullptr, nullptr, wrong(g, "Words")},
        {{"WordOrder", "Words=2"}, "0", nullptr, ""},
        {{"WordOrder=HighFirst", "Words=2"}, "0", "WordOrder\t\t: HighFirst\n", ""},
        {{"WordOrder=HIGHFIRST", "Words=2"}, "0", "WordOrder\t\t: HighFirst\n", ""},
        {{"WordOrder=LowFirst", "Words=2"}, "1", "WordOrder\t\t: LowFirst\n", ""},
        {{"WordOrder=lowfirst", "Words=2"}, "1", "WordOrder\t\t: LowFirst\n", ""},
        {{"WordOrder=Low First", "Words=2"}, nullptr, nullptr, wrong(g, "WordOrder")},
        {{"WordOrder=Little", "Words=2"}, nullptr, nullptr, wrong(g, "WordOrder")},
        {{"WordOrder=", "Words=2"}, nullptr, nullptr, wrong(g, "WordOrder")},
        // An order of one register: misplaced.
        {{"WordOrder=LowFirst"}, nullptr, nullptr, wrong(g, "WordOrder")},
        {{"WordOrder=HighFirst", "Words=1"}, nullptr, nullptr, wrong(g, "WordOrder")},
    };
    for (const row_t &row : rows)
        run_row(group, row);
}

// Runs a user group, where the function code decides whether a pin type is needed, and the pin
// type whether the mask or the scale is read. The sign and the number of words are judged after
// the name, against what was chosen before.
TEST(LoadUserGroup, Table)
{
    group_t group;
    // The name has blanks in it: a group name is free text, shown in the listing and in messages
    // as it stands, unlike a pin name.
    group.name = "DC bus voltage";
    group.heading = "\n[DC bus voltage]\n";
    // Every key of every kind is in the file; function code and pin type pick what is read.
    group.base = {{"Address", "0x0100"}, {"PinType", "float"}, {"BitMask", "0x00F0"},
                  {"Multiplier", "3"},   {"Divider", "2"},     {"PinName", "dc-bus"}};
    // The first line is that of the default function code, which the base leaves out. The entries
    // for Signed, Words and WordOrder are added further down.
    group.lines = {{"FunctionCode", "FunctionCode\t\t: 0x03 (3)\n"},
                   {"Address", "Address\t\t\t: 0x0100 (256)\n"},
                   {"PinType", "PinType\t\t\t: float\n"},
                   {"BitMask", "BitMask\t\t\t: 0x00F0 (240)\n"},
                   {"Multiplier", "Multiplier\t\t: 3\n"},
                   {"Divider", "Divider\t\t\t: 2\n"},
                   {"PinName", "PinName\t\t\t: dc-bus\n"}};
    // The lines of second edits. A pin type is printed in small letters whatever the file has, so
    // these entries fit the spelling that the rows use.
    group.alt = {{"FunctionCode=1", "FunctionCode\t\t: 0x01 (1)\n"},
                 {"FunctionCode=2", "FunctionCode\t\t: 0x02 (2)\n"},
                 {"FunctionCode=4", "FunctionCode\t\t: 0x04 (4)\n"},
                 {"PinType=bit", "PinType\t\t\t: bit\n"},
                 {"PinType=s32", "PinType\t\t\t: s32\n"},
                 {"PinType=u32", "PinType\t\t\t: u32\n"}};
    // Builds the listing from the values alone: function code and address, then the keys for
    // registers, then the name, and last the three keys that are printed only when given.
    group.printed = [](const fields_t &values) {
        std::vector<std::string> keys = {"FunctionCode", "Address"};
        const long code = value_of(values, "FunctionCode", 3);
        // Codes 1 and 2 read single bits. They need neither type, mask nor scale, and such keys in
        // the file are passed over, even a type called "nonsense".
        if (code == 3 || code == 4) {
            keys.push_back("PinType");
            const fields_t::const_iterator type = values.find("PinType");
            // The case is folded as in the reader, so "BIT" selects the mask too. An absent or
            // unknown type falls to the other branch, which does no harm, since the runner stops
            // at PinType in that case.
            if (type != values.end() && QString::fromStdString(type->second).toLower() == "bit")
                keys.push_back("BitMask");
            else
                keys.insert(keys.end(), {"Multiplier", "Divider"});
        }
        keys.push_back("PinName");
        for (const char *key : {"Signed", "Words", "WordOrder"})
            if (values.count(key))
                keys.push_back(key);
        return keys;
    };
    // Hands the reader an empty list and looks at the record it appends. The name is passed beside
    // the settings, because for a user group it is not fixed but found in the file.
    group.read = [](QSettings &settings, fields_t &fields) {
        QVector<user_config_t> users;
        const int result = load_user_group(settings, "DC bus voltage", users);
        // A valid group adds exactly one record, a refused one none.
        EXPECT_EQ(users.size(), result < 0 ? 0 : 1);
        // A refused group leaves the fields empty, as there is no record to read. For this reason
        // no row with an error gives a stored value.
        if (users.isEmpty())
            return result;
        const user_config_t &user = users.back();
        EXPECT_EQ(user.groupName, "DC bus voltage");
        fields["FunctionCode"] = number(user.functionCode);
        fields["Address"] = number(user.address);
        // The types are compared by number: bit is 1, float 2, s32 3 and u32 4.
        fields["PinType"] = number(user.pinType);
        fields["BitMask"] = number(user.bitMask);
        fields["Multiplier"] = number(user.multiplier);
        fields["Divider"] = number(user.divider);
        fields["PinName"] = user.pinName.toStdString();
        fields["Signed"] = number(user.isSigned);
        fields["Words"] = number(user.words);
        fields["WordOrder"] = number(user.wordOrder);
        return result;
    };
    // The runner looks up a line for a listed key before it considers the alternatives, so these
    // three keys need an entry even where a second edit replaces it. The row "WordOrder=LowFirst"
    // with "Words=2" would otherwise fail at the lookup of Words.
    group.lines["Signed"] = "Signed\t\t\t: 1\n";
    group.lines["Words"] = "Words\t\t\t: 2\n";
    group.lines["WordOrder"] = "WordOrder\t\t: LowFirst\n";
    group.alt["Signed=1"] = "Signed\t\t\t: 1\n";
    group.alt["Words=2"] = "Words\t\t\t: 2\n";
    group.alt["Address=0xFFFF"] = "Address\t\t\t: 0xFFFF (65535)\n";

    const char *g = "DC bus voltage";
    const std::string badName = wrong(g, "PinName");
    // The pins of a group read on its own belong to the component of the default name:
    // "spindle-exe.parameters." leaves 24 characters of a HAL name, and a bit's "-not" 4 of them.
    exeName = "spindle-exe";
    // The prefix "spindle-exe.parameters." has 11 + 12 = 23 characters, and 47 - 23 = 24. For a
    // bit, 20 characters and "-not" again make 24.
    const std::string longest(24, 'p'), longestBit(20, 'b');
    const std::string longestLine = "PinName\t\t\t: " + longest + "\n";
    const std::string longestBitLine = "PinName\t\t\t: " + longestBit + "\n";
    // A coil is held to the shorter name as well, because it too gets an inverted pin. Reserved
    // names are compared whole and with letter case, so "At-Speed" and "fault-reset-longer" pass.
    // The key under test may succeed in a row that ends in an error: with function code 1 and no
    // name, the line of the code is printed before the name is refused. A mask of 0 is accepted,
    // and a mask left out is 0xFFFF.
    const row_t rows[] = {
        {{"PinName=" + longest}, longest.c_str(), longestLine.c_str(), ""},
        {{"PinName=" + longest + "p"}, nullptr, nullptr, badName},
        {{"PinName=" + longestBit, "PinType=bit"}, longestBit.c_str(), longestBitLine.c_str(), ""},
        {{"PinName=" + longestBit + "b", "PinType=bit"}, nullptr, nullptr, badName},
        {{"PinName=" + longestBit + "b", "FunctionCode=1"}, nullptr, nullptr, badName},
        {{"PinName=a{b}(c)@~!|+*"}, "a{b}(c)@~!|+*", "PinName\t\t\t: a{b}(c)@~!|+*\n", ""},
        // halcmd rewrites "$(NAME)" and "[SECTION]KEY" in every word of a HAL file.
        {{"PinName=dc$(HOME)"}, nullptr, nullptr, badName},
        {{"PinName=dc$bus"}, nullptr, nullptr, badName},
        {{"PinName=t[C]x"}, nullptr, nullptr, badName},
        {{"PinName=[inf]"}, nullptr, nullptr, badName},
        {{"PinName=dc]bus"}, nullptr, nullptr, badName},
        // Printable ASCII only, as UTF-8 or Latin-1 bytes.
        {{"PinName=d\xc3\xa9"
          "bit"},
         nullptr,
         nullptr,
         badName},
        {{"PinName=d\xe9"
          "bit"},
         nullptr,
         nullptr,
         badName},
        // The postgui file's own signals are "pyvcp-<word>", as a pin's.
        {{"PinName=fault-reset-short"}, nullptr, nullptr, badName},
        {{"PinName=fault-reset-long"}, nullptr, nullptr, badName},
        {{"PinName=fault-reset-longer"},
         "fault-reset-longer",
         "PinName\t\t\t: fault-reset-longer\n",
         ""},
        {{"FunctionCode"}, "3", "FunctionCode\t\t: 0x03 (3)\n", ""},
        {{"FunctionCode=0x03"}, "3", "FunctionCode\t\t: 0x03 (3)\n", ""},
        {{"FunctionCode=0x01"}, "1", "FunctionCode\t\t: 0x01 (1)\n", ""},
        {{"FunctionCode=1", "PinType=nonsense"}, "1", "FunctionCode\t\t: 0x01 (1)\n", ""},
        {{"FunctionCode=1", "PinName"}, nullptr, "FunctionCode\t\t: 0x01 (1)\n", badName},
        // Discrete inputs are read as coils are, input registers as holding registers are.
        {{"FunctionCode=2"}, "2", "FunctionCode\t\t: 0x02 (2)\n", ""},
        {{"FunctionCode=0x02", "PinType=nonsense"}, "2", "FunctionCode\t\t: 0x02 (2)\n", ""},
        {{"FunctionCode=2", "PinName"}, nullptr, "FunctionCode\t\t: 0x02 (2)\n", badName},
        {{"FunctionCode=4"}, "4", "FunctionCode\t\t: 0x04 (4)\n", ""},
        {{"FunctionCode=0x04", "PinType=bit"}, "4", "FunctionCode\t\t: 0x04 (4)\n", ""},
        {{"FunctionCode=4", "PinType=u32"}, "4", "FunctionCode\t\t: 0x04 (4)\n", ""},
        {{"FunctionCode=4", "PinType"},
         nullptr,
         "FunctionCode\t\t: 0x04 (4)\n",
         wrong(g, "PinType")},
        {{"FunctionCode=4", "Multiplier=0"},
         nullptr,
         "FunctionCode\t\t: 0x04 (4)\n",
         range(g, "Multiplier")},
        {{"FunctionCode=4", "PinType=bit", "BitMask=0x10000"},
         nullptr,
         "FunctionCode\t\t: 0x04 (4)\n",
         range(g, "BitMask")},
        {{"FunctionCode=0"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=5"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=6"}, nullptr, nullptr, range(g, "FunctionCode")},
        {{"FunctionCode=x"}, nullptr, nullptr, wrong(g, "FunctionCode")},

        {{"Address"}, nullptr, nullptr, wrong(g, "Address")},
        {{"Address=0xFFFF"}, "65535", "Address\t\t\t: 0xFFFF (65535)\n", ""},
        {{"Address=0x10000"}, nullptr, nullptr, range(g, "Address")},
        {{"Address=-1"}, nullptr, nullptr, range(g, "Address")},

        // The default function code reads a holding register, which needs a pin type.
        {{"PinType"}, nullptr, nullptr, wrong(g, "PinType")},
        {{"PinType="}, nullptr, nullptr, wrong(g, "PinType")},
        {{"PinType=Float"}, "2", "PinType\t\t\t: float\n", ""},
        {{"PinType=s32"}, "3", "PinType\t\t\t: s32\n", ""},
        {{"PinType=U32"}, "4", "PinType\t\t\t: u32\n", ""},
        {{"PinType=BIT"}, "1", "PinType\t\t\t: bit\n", ""},
        {{"PinType=int"}, nullptr, nullptr, range(g, "PinType")},
        {{R"(PinType="float ")"}, nullptr, nullptr, range(g, "PinType")},

        // A bit pin reads its mask and ignores the scale; the others the other way round.
        {{"BitMask", "PinType=bit"}, "65535", "BitMask\t\t\t: 0xFFFF (65535)\n", ""},
        {{"BitMask=0", "PinType=bit"}, "0", "BitMask\t\t\t: 0x0000 (0)\n", ""},
        {{"BitMask=0x10000", "PinType=bit"}, nullptr, nullptr, range(g, "BitMask")},
        {{"BitMask=-1", "PinType=bit"}, nullptr, nullptr, range(g, "BitMask")},
        {{"BitMask=x", "PinType=bit"}, nullptr, nullptr, wrong(g, "BitMask")},
        {{"Multiplier=0", "PinType=bit"}, nullptr, nullptr, ""},
        {{"BitMask=x"}, nullptr, nullptr, ""},

        {{"Multiplier"}, "1", "Multiplier\t\t: 1\n", ""},
        {{"Multiplier=0"}, nullptr, nullptr, range(g, "Multiplier")},
        {{"Multiplier=-2", "PinType=u32"}, nullptr, nullptr, range(g, "Multiplier")},
        {{"Multiplier=0x2"}, nullptr, nullptr, wrong(g, "Multiplier")},
        {{"Multiplier=4294967297"}, nullptr, nullptr, wrong(g, "Multiplier")},
        {{"Divider"}, "1", "Divider\t\t\t: 1\n", ""},
        {{"Divider=0"}, nullptr, nullptr, range(g, "Divider")},

        // The name comes last, after every other key is tested and printed.
        {{"PinName"}, nullptr, nullptr, badName},
        {{"PinName="}, nullptr, nullptr, badName},
        {{"PinName=Dc-Bus.1"}, "Dc-Bus.1", "PinName\t\t\t: Dc-Bus.1\n", ""},
        {{"PinName=  dc-bus2  "}, "dc-bus2", "PinName\t\t\t: dc-bus2\n", ""},
        {{"PinName=dc bus"}, nullptr, nullptr, badName},
        {{R"(PinName=dc\tbus)"}, nullptr, nullptr, badName},
        {{R"(PinName="dc\nbus")"}, nullptr, nullptr, badName},
        {{R"(PinName=dc\x7f-bus)"}, nullptr, nullptr, badName},
        {{R"(PinName=dc-bus\\)"}, nullptr, nullptr, badName},
        {{R"(PinName=dc\\bus)"}, nullptr, nullptr, badName},
        {{R"(PinName=dc\xa0-bus)"}, nullptr, nullptr, badName},
        {{"PinName=dc#bus"}, nullptr, nullptr, badName},
        {{R"(PinName="dc\"bus")"}, nullptr, nullptr, badName},
        {{"PinName=dc'bus"}, nullptr, nullptr, badName},
        {{"PinName=dc,bus"}, nullptr, nullptr, badName},
        // The last words of the fixed pins.
        {{"PinName=is-connected"}, nullptr, nullptr, badName},
        {{"PinName=error-count"}, nullptr, nullptr, badName},
        {{"PinName=last-error"}, nullptr, nullptr, badName},
        {{"PinName=rpm-in"}, nullptr, nullptr, badName},
        {{"PinName=rpm-out"}, nullptr, nullptr, badName},
        {{"PinName=at-speed"}, nullptr, nullptr, badName},
        {{"PinName=fault-reset"}, nullptr, nullptr, badName},
        {{"PinName=run-forward"}, nullptr, nullptr, badName},
        {{"PinName=run-reverse"}, nullptr, nullptr, badName},
        {{"PinName=at-speed-not"}, "at-speed-not", "PinName\t\t\t: at-speed-not\n", ""},
        {{"PinName=At-Speed"}, "At-Speed", "PinName\t\t\t: At-Speed\n", ""},

        // A sign only where a pin can show it: float and s32 registers. Read after the name.
        {{"Signed"}, "0", nullptr, ""},
        {{"Signed=0"}, "0", "Signed\t\t\t: 0\n", ""},
        {{"Signed=1"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "PinType=s32"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "FunctionCode=4"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "FunctionCode=4", "PinType=s32"}, "1", "Signed\t\t\t: 1\n", ""},
        {{"Signed=1", "PinType=u32"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=1", "PinType=bit"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=1", "FunctionCode=4", "PinType=bit"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=1", "FunctionCode=1"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=1", "FunctionCode=2"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=0", "PinType=u32"}, "0", "Signed\t\t\t: 0\n", ""},
        {{"Signed=0", "FunctionCode=1"}, "0", "Signed\t\t\t: 0\n", ""},
        {{"Signed=2"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=-1"}, nullptr, nullptr, range(g, "Signed")},
        {{"Signed=0x1"}, nullptr, nullptr, wrong(g, "Signed")},
        {{"Signed=true"}, nullptr, nullptr, wrong(g, "Signed")},
        {{"Signed=1", "PinName"}, nullptr, nullptr, badName},

        // Two registers for one value: only where a pin shows a number, read after the sign.
        {{"Words"}, "1", nullptr, ""},
        {{"Words=2"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=2", "PinType=s32", "Signed=1"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=2", "PinType=u32"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=2", "FunctionCode=4"}, "2", "Words\t\t\t: 2\n", ""},
        {{"Words=1", "PinType=bit"}, "1", "Words\t\t\t: 1\n", ""},
        {{"Words=1", "FunctionCode=1"}, "1", "Words\t\t\t: 1\n", ""},
        {{"Words=2", "PinType=bit"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=2", "FunctionCode=4", "PinType=bit"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=2", "FunctionCode=1"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=2", "FunctionCode=2"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=2", "Address=0xFFFF"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=3"}, nullptr, nullptr, range(g, "Words")},
        {{"Words=two"}, nullptr, nullptr, wrong(g, "Words")},
        {{"Words=2", "Signed=2"}, nullptr, nullptr, range(g, "Signed")},
        {{"WordOrder=LowFirst", "Words=2"}, "1", "WordOrder\t\t: LowFirst\n", ""},
        {{"WordOrder=highFirst", "Words=2", "PinType=s32"}, "0", "WordOrder\t\t: HighFirst\n", ""},
        {{"WordOrder", "Words=2"}, "0", nullptr, ""},
        {{"WordOrder=Middle", "Words=2"}, nullptr, nullptr, wrong(g, "WordOrder")},
        {{"WordOrder=LowFirst"}, nullptr, nullptr, wrong(g, "WordOrder")},
        {{"WordOrder=LowFirst", "Words=2", "PinType=bit"}, nullptr, nullptr, range(g, "Words")},
    };
    // Group and rows are locals of this test, and the names of greatest length are held by the
    // strings above, to which the rows point.
    for (const row_t &row : rows)
        run_row(group, row);
}

// The predefined groups of a valid file, each at its least.
static const std::string common = "[Common]\nMaxSpeedRPM=24000\nMinSpeedRPM=1000\n";
// Four lines, 4 to 7 of the joined file. The device is the one for which the tests of whole files
// expect a warning in check mode, on a machine that lacks it.
static const std::string rs485 =
    "[RS485]\nSlaveAddress=1\nSerialDevice=/dev/ttyUSB0\nBaudRate=9600\n";
// Five lines, 8 to 12. The function code is left out, so the default selects the register family,
// which needs these four keys.
static const std::string control =
    "[Control]\nAddress=0x2000\nRunForwardValue=1\nRunReverseValue=2\nStopValue=5\n";
static const std::string rpmIn = "[SpindleRpmIn]\nAddress=0x1000\n";
static const std::string rpmOut = "[SpindleRpmOut]\nAddress=0x3000\n";
static const std::string predefined = common + rs485 + control + rpmIn + rpmOut;

// The search goes on behind the inserted text, so a replacement that contains FROM is not replaced
// again. FROM must not be empty: an empty text is found at each position and the loop would not
// end.
static std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whether every line of ERR is a warning of the lint, so that the file still loads.
static bool only_warnings(const std::string &err)
{
    // An empty text has no lines and counts as warnings alone, which is right for a file without
    // messages. One line without the mark, such as "[B]:Address - parameter is wrong or missing!",
    // makes the file a refused one.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": warning: ") == std::string::npos)
            return false;
    }
    return true;
}

// A user group: KIND is coil, or the pin type of a holding register.
static std::string user(const char *name, const char *kind, const char *pin)
{
    const std::string type =
        std::string(kind) == "coil" ? "FunctionCode=1\n" : std::string("PinType=") + kind + "\n";
    return std::string("[") + name + "]\nAddress=1\n" + type + "PinName=" + pin + "\n";
}

// Loads whole files and checks the parts that single groups do not show: which groups are looked
// for and in what order, what the lint says about the text, and which pin names clash between
// groups.
TEST(LoadConfig, Table)
{
    exeName = "tornix";
    // The outcome is not a column of its own: a row is refused if its messages hold more than
    // warnings. Headings and users are given as names joined by commas, an empty text meaning
    // none.
    struct row_t {
        const char *what;
        std::string text;     // the file
        std::string err;      // the whole standard error, {file} for the file's name
        std::string headings; // the groups that check mode heads, in order
        std::string users;    // the user records, in order
    };
    // The fixed order in which the predefined groups are read, whatever their order in the file.
    // User groups follow them.
    const std::string all = "Common,RS485,Control,SpindleRpmIn,SpindleRpmOut";
    // The tail of a message for a key that cannot be read or is absent. The rows use it for pin
    // names and also for addresses and devices.
    const std::string pinName = " - parameter is wrong or missing!\n";
    // A component name of 27 leaves 8 characters for "<comp>.parameters.<PinName>".
    const std::string longComp = "[Common]\nComponentName=" + std::string(27, 'c') +
                                 "\nMaxSpeedRPM=24000\nMinSpeedRPM=1000\n";
    // The same groups as the plain text, with the longest component name; it has one line more,
    // since the name is given.
    const std::string longPredefined = longComp + rs485 + control + rpmIn + rpmOut;
    const std::string utf8Group = "temp\xc3\xa9rature";
    // Groups are looked for one at a time, so a file without [Control] has read and listed
    // [Common] and [RS485] when it is refused. User groups come sorted with capitals first, "A
    // 2,B,a,b", and not in file order; hence of two groups with the same pin name the one sorted
    // later is refused, [Zeta] and not [Alpha]. The lint judges the text beforehand, and when it
    // refuses a file, no group is read and nothing is listed.
    const row_t rows[] = {
        {"pin names in the HAL names of the component's own name",
         longPredefined + user("A", "float", "12345678"), "", all + ",A", "A"},
        {"a pin name too long for the component's name",
         longPredefined + user("A", "float", "123456789"), "[A]:PinName" + pinName, all + ",A", ""},
        {"a bit's inverted pin too long for the component's name",
         longPredefined + user("A", "bit", "12345678"), "[A]:PinName" + pinName, all + ",A", ""},
        // Group names are read as UTF-8; bytes that are not UTF-8 are read as Latin-1.
        {"a UTF-8 group name", predefined + user(utf8Group.c_str(), "float", "t"), "",
         all + "," + utf8Group, utf8Group},
        {"a Latin-1 group name", predefined + user("lat\xe9", "float", "t"), "",
         all + ",lat\xc3\xa9", "lat\xc3\xa9"},
        {"a UTF-8 group name in a message",
         predefined + "[" + utf8Group + "]\nPinType=float\nPinName=b\n",
         "[" + utf8Group + "]:Address" + pinName, all + "," + utf8Group, ""},
        {"an empty file", "", "File is empty: {file}\n", "", ""},
        {"only comments and blank lines", "# [Common]\n\n; MaxSpeedRPM=1\n",
         "Group not found: Common\n", "", ""},
        {"only [Common]", common, "Group not found: RS485\n", "Common", ""},
        {"no [Control]", common + rs485 + rpmIn + rpmOut, "Group not found: Control\n",
         "Common,RS485", ""},
        {"no [SpindleRpmIn]", common + rs485 + control + rpmOut, "Group not found: SpindleRpmIn\n",
         "Common,RS485,Control", ""},
        {"no [SpindleRpmOut]", common + rs485 + control + rpmIn, "Group not found: SpindleRpmOut\n",
         "Common,RS485,Control,SpindleRpmIn", ""},
        {"no user group", predefined, "", all, ""},
        {"any order, a user group first",
         user("Pump", "u32", "pump") + rpmOut + control + rpmIn + rs485 + common, "", all + ",Pump",
         "Pump"},
        {"group names in any case",
         "[common]\nMaxSpeedRPM=24000\nMinSpeedRPM=1000\n[rs485]\nSlaveAddress=1\n"
         "SerialDevice=/dev/ttyUSB0\nBaudRate=9600\n[CONTROL]\nAddress=0x2000\n"
         "RunForwardValue=1\nRunReverseValue=2\nStopValue=5\n[spindlerpmin]\nAddress=0x1000\n"
         "[SPINDLERPMOUT]\nAddress=0x3000\n",
         "", all, ""},
        {"the exact spelling is read first", "[common]\nMaxSpeedRPM=0\n" + predefined,
         "{file}:3: warning: [Common] - same group as [common] on line 1 in other letters, only "
         "one of them is read!\n",
         all, ""},
        {"a predefined group stops the load",
         common + "[RS485]\nSlaveAddress=1\n" + control + rpmIn + rpmOut + user("A", "float", "a"),
         "[RS485]:SerialDevice" + pinName, "Common,RS485", ""},
        {"user groups in the order of childGroups",
         predefined + user("b", "float", "p1") + user("B", "coil", "p2") + user("a", "s32", "p3") +
             user("A 2", "bit", "p4"),
         "{file}:21: warning: [B] - same group as [b] on line 17 in other letters, read as two "
         "groups!\n",
         all + ",A 2,B,a,b", "A 2,B,a,b"},
        {"a user group stops the load",
         predefined + user("C", "float", "c") + "[B]\nPinType=float\nPinName=b\n" +
             user("A", "float", "a"),
         "[B]:Address" + pinName, all + ",A,B", "A"},
        {"[General] would hold keys without a group", predefined + "[General]\nAddress=1\n",
         "{file}:17: [General] - a group named General is read as no group at all, its keys would "
         "not count!\n",
         "", ""},
        {"keys match letter case included", "[Common]\nmaxspeedrpm=24000\n" + rs485,
         "{file}:2: warning: [Common]:maxspeedrpm - unknown key, ignored! Did you mean "
         "MaxSpeedRPM?\n[Common]:MaxSpeedRPM" +
             pinName,
         "Common", ""},
        {"the last of two equal keys counts",
         "[Common]\nMaxSpeedRPM=0\nMaxSpeedRPM=24000\n"
         "MinSpeedRPM=1000\n" +
             rs485 + control + rpmIn + rpmOut,
         "{file}:3: warning: [Common]:MaxSpeedRPM - key given again, its value on line 2 does not "
         "count!\n",
         all, ""},
        {"a group written twice is one",
         "[Common]\nMaxSpeedRPM=24000\n" + rs485 + control + rpmIn + rpmOut +
             "[Common]\nMinSpeedRPM=1000\n",
         "{file}:16: warning: [Common] - group given again (first on line 1), the two are read as "
         "one!\n",
         all, ""},
        {"a semicolon starts a comment", "[Common]\nMaxSpeedRPM=24000\n;MinSpeedRPM=1000\n" + rs485,
         "[Common]:MinSpeedRPM" + pinName, "Common", ""},

        // Pin names that would give two pins, widgets or signals of the same name.
        {"a pin name twice", predefined + user("A", "float", "x") + user("B", "s32", "x"),
         "[B]:PinName" + pinName, all + ",A,B", "A"},
        {"reported in the group read later",
         predefined + user("Zeta", "float", "x") + user("Alpha", "u32", "x"),
         "[Zeta]:PinName" + pinName, all + ",Alpha,Zeta", "Alpha"},
        {"the inverted pin of an earlier bit",
         predefined + user("A", "bit", "x") + user("B", "float", "x-not"), "[B]:PinName" + pinName,
         all + ",A,B", "A"},
        {"the inverted pin of a later bit",
         predefined + user("A", "float", "x-not") + user("B", "bit", "x"), "[B]:PinName" + pinName,
         all + ",A,B", "A"},
        {"the inverted pin of a coil",
         predefined + user("A", "coil", "x") + user("B", "coil", "x-not"), "[B]:PinName" + pinName,
         all + ",A,B", "A"},
        {"the inverted pin of a discrete input",
         predefined + "[A]\nFunctionCode=2\nAddress=1\nPinName=x\n" + user("B", "float", "x-not"),
         "[B]:PinName" + pinName, all + ",A,B", "A"},
        {"a float has no inverted pin",
         predefined + user("A", "float", "x") + user("B", "float", "x-not"), "", all + ",A,B",
         "A,B"},
        {"names differ in letter case", predefined + user("A", "bit", "x") + user("B", "bit", "X"),
         "", all + ",A,B", "A,B"},
        {"a name that only ends like an inverted one",
         predefined + user("A", "bit", "x-not-not") + user("B", "bit", "x"), "", all + ",A,B",
         "A,B"},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = write_ini(row.text);
        // The path is known only after the file has been written, so the rows hold a mark for it.
        const std::string err = replace_all(row.err, "{file}", path);
        // Derived from the messages, so a row cannot contradict itself. A file with warnings alone
        // must load, and its listing must end with the line that calls it valid.
        const bool refused = !only_warnings(err);
        // Each mode starts with an empty record and an empty list of users, so nothing carries
        // over from the mode before.
        for (int check = 1; check >= 0; check--) {
            checkFlag = check;
            main_config_t config;
            QVector<user_config_t> users;
            capture_begin();
            const int result = load_config(QString::fromStdString(path), config, users);
            const captured_t captured = capture_end();
            EXPECT_EQ(result, refused ? -1 : 0);
            // Every file names /dev/ttyUSB0: check mode warns of it once [RS485] has read it,
            // after the lint's lines and before the loader's message. A refusal of the lint
            // comes before anything is read.
            std::string lintLines, loaderLines;
            // Set by the first line of the lint that is not a warning. Such a file is given up
            // before [RS485] is read, so no warning about the device may be expected.
            bool lintRefused = false;
            std::istringstream errLines(err);
            for (std::string line; std::getline(errLines, line);) {
                // A match of rfind at position 0 is a test for a prefix. Lines of the lint start
                // with the path and a colon; messages of the loader do not, not even "File is
                // empty: " followed by the path, which has the path at its end.
                if (line.rfind(path + ":", 0) == 0) {
                    lintLines += line + "\n";
                    lintRefused = lintRefused || line.find(": warning: ") == std::string::npos;
                } else {
                    loaderLines += line + "\n";
                }
            }
            // Three things must hold: the lint let the file pass, the loader came as far as
            // [RS485], and it did not refuse that group. The commas around the list make the
            // search match a whole name. The last condition fits the row in which the device is
            // absent, where there is nothing to warn of.
            const bool deviceRead =
                !lintRefused && ("," + row.headings + ",").find(",RS485,") != std::string::npos &&
                loaderLines.rfind("[RS485]:", 0) != 0;
            const std::string warning = check && deviceRead ? device_warning("/dev/ttyUSB0") : "";
            // The order is part of the check: remarks on the text, then the device, then the
            // message that ended the load.
            EXPECT_EQ(captured.err, lintLines + warning + loaderLines);
            std::string headings, names;
            std::istringstream lines(captured.out);
            std::string line;
            // A line in brackets is taken as a heading and stored without them. The blank line
            // before a heading is skipped, as the test for an empty line has to come before
            // front() and back().
            while (std::getline(lines, line)) {
                if (!line.empty() && line.front() == '[' && line.back() == ']')
                    headings += (headings.empty() ? "" : ",") + line.substr(1, line.size() - 2);
            }
            for (const user_config_t &record : users)
                names += (names.empty() ? "" : ",") + record.groupName.toStdString();
            // The records are compared for refused files too. Those of user groups read before the
            // refused one remain in the list, so "A" is expected where [B] stops the load.
            EXPECT_EQ(names, row.users);
            if (check) {
                EXPECT_EQ(headings, row.headings);
                const std::string ok = "\n--- Config file is OK ---\n";
                // The size is tested first: the sizes are unsigned, and a text shorter than the
                // ending would otherwise give a huge start position, for which compare throws.
                const bool endsOk =
                    captured.out.size() >= ok.size() &&
                    captured.out.compare(captured.out.size() - ok.size(), ok.size(), ok) == 0;
                EXPECT_EQ(endsOk, !refused);
            } else {
                // Without check mode a file gives no output, whether it is valid or not; its
                // messages go to standard error as in check mode.
                EXPECT_EQ(captured.out, "");
            }
        }
    }
    checkFlag = 0;
}

// The load ends with this message alone. Check mode is on, so the test also shows that no heading
// and no final line are printed for a file that is not there.
TEST(LoadConfig, MissingFileIsTheOnlyMessage)
{
    // The folder does not exist either, so no other test can have created the file by chance. The
    // blanks in the path must come out unchanged in the message.
    const std::string path = temp_dir() + "/no such dir/none.ini";
    checkFlag = 1;
    main_config_t config;
    QVector<user_config_t> users;
    capture_begin();
    const int result = load_config(QString::fromStdString(path), config, users);
    const captured_t captured = capture_end();
    checkFlag = 0;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "File not found: " + path + "\n");
}

// The real program in check mode on PATH, ended after ten seconds should it wait for anything;
// as an ordinary account when ASNOBODY, since root reads every file. The files name
// /dev/ttyUSB0: the warning of a machine that has none is left out of standard error, which
// holds what the file itself says.
static run_result_t check_file(const std::string &path, bool asNobody)
{
    // The signal KILL cannot be caught or ignored, so a program that waits is ended for certain.
    // Its status then differs from the expected 0 or 255 and the row fails, instead of the whole
    // test run hanging.
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "10"};
    // The account can be changed by root alone, hence the look at the effective user. Anyone else
    // is already an ordinary account and runs the program directly.
    if (asNobody && geteuid() == 0)
        argv.insert(argv.end(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    argv.insert(argv.end(), {TORNIX_BIN, "--check", path});
    run_result_t r = run_program(argv);
    const std::string warning = device_warning("/dev/ttyUSB0");
    // On a machine that has the device the warning is empty. It must not be searched for then,
    // since find would report an empty text at position 0.
    const size_t at = warning.empty() ? std::string::npos : r.err.find(warning);
    if (at != std::string::npos)
        r.err.erase(at, warning.size());
    return r;
}

// TEXT without its comment lines, the lines whose first non-blank character is '#' or ';'.
static std::string without_comments(const std::string &text)
{
    // Works on lines as a plain reader of the text would, without regard to quotes or a backslash
    // at the end of a line. The result is what the file should mean.
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // A line of blanks has no first character and is kept. This case is tested before the
        // character is looked at, since the position would be npos.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || (line[first] != '#' && line[first] != ';'))
            kept += line + "\n";
    }
    return kept;
}

// Loads one file twice, with its comments and without them, and expects the same listing. Inch
// marks and a final backslash inside a comment are text that QSettings would take as quotes or as
// a joined line, and would so lose the keys after them.
TEST(LoadConfig, CommentsChangeNothing)
{
    // Each comment of the file hides keys or groups from QSettings alone.
    const std::string path = FIXTURES_DIR "/check/hostile-comments.ini";
    // The comparison file is made from the other one at run time, so the two cannot drift apart
    // when a comment or a key is changed.
    const std::string bare = write_ini(without_comments(read_file(path)));
    const run_result_t hostile = check_file(path, false);
    const run_result_t plain = check_file(bare, false);
    EXPECT_EQ(hostile.status, 0);
    EXPECT_EQ(hostile.err, "");
    // Equal listings alone would also come from two equal failures, so the status above and the
    // empty standard error of both runs belong to the check.
    EXPECT_EQ(hostile.out, plain.out);
    EXPECT_EQ(plain.err, "");

    // The file is then read in this process as well, to see the stored records. The values looked
    // at are those that a hidden key would have changed, such as a multiplier that would fall back
    // to 1.
    main_config_t config;
    QVector<user_config_t> users;
    capture_begin();
    const int result = load_config(QString::fromStdString(path), config, users);
    const captured_t captured = capture_end();
    ASSERT_EQ(result, 0) << captured.err;
    EXPECT_EQ(config.rs485.connectionErrorList, QVector<int>{5});
    EXPECT_EQ(config.rs485.connectionDelay, 500);
    EXPECT_EQ(config.rpmOut.multiplier, 3);
    EXPECT_EQ(users.size(), 2);
    // 1500 rpm is 2500 units of 0.6 rpm for the drive, not 1500.
    EXPECT_EQ(config.rpmIn.multiplier, 5);
    EXPECT_EQ(config.rpmIn.divider, 3);
    // The whole way from text to register: 1500 * 5 / 3 = 2500. With the scale lost it would be
    // 1500, and the spindle would turn at a wrong speed without a message.
    EXPECT_EQ(speed_word(1500, config.common, config.rpmIn), 2500);
}

// Runs the real program on files that are easily misread. For a file that is accepted, the listing
// must equal that of a second, plainly written file; one whose meaning would differ from its text
// is refused before anything is listed.
TEST(LoadConfig, FilesSayWhatTheyMeanOrAreRefused)
{
    exeName = "tornix";
    // A file of the row's text, or one that is no file to read.
    enum kind_t { TEXT, FIFO, FOLDER, DEVICE, UNREADABLE, BYTE_NAME };
    // The type has the kind of file in addition to its text. For a FIFO, a folder and a device the
    // text is not used.
    struct row_t {
        const char *what;
        kind_t kind;
        std::string text;  // the file, for TEXT, UNREADABLE and BYTE_NAME
        std::string err;   // the whole standard error, {file} for the file's name
        std::string meant; // a file whose listing this one gives; empty: refused, nothing listed
    };
    const std::string rest = common + rs485 + control + rpmOut; // all but [SpindleRpmIn]
    const std::string in = "[SpindleRpmIn]\nAddress=0x1000\n";
    // The meaning of the rows whose scale of 5/3 must survive. The text "in" alone means a scale
    // of 1, so a lost key would show in the listing.
    const std::string scaled = in + "Multiplier=5\nDivider=3\n" + rest;
    // Three lines without a name: after the 16 predefined lines the group starts on 17, and the
    // name that a row appends is on 20.
    const std::string pump = "[Pump]\nAddress=1\nPinType=float\n";
    const std::string line17 = "{file}:17: ";
    const std::string line20 = "{file}:20: ";
    // The value that once made Qt throw std::bad_alloc while it listed the groups.
    static const char damagedBytes[] = "@Variant(\0\0\0"
                                       "160\xff)";
    // The length is given because the bytes contain zeros, at the first of which a string made
    // from the bare pointer would end; the one subtracted is the final zero. The literal is in two
    // pieces, since an octal escape takes up to three digits and "\0" followed by "16" would
    // become a single character.
    const std::string damaged(damagedBytes, sizeof damagedBytes - 1);
    // The common tails of the messages. They are joined with a line number and a group, so that a
    // row shows just what is special to it.
    const std::string ignored = " - unknown key, ignored!";
    const std::string asPath =
        " - a slash or backslash makes the group name a path, its keys would not count!\n";
    const std::string escape =
        "[Pump]:PinName - a backslash is read as an escape, not as written!\n";
    const std::string typed = " - a value beginning with @ is read as a Qt type, not as written!\n";
    const std::string open = " - a quote is left open, the next lines would be read into it!\n";
    // The first rows must load without a word. The next ones load with a warning, and their last
    // column shows what counts: a misspelt key leaves the default, the later of two equal keys
    // wins, and a ';' shortens a value. Then come the files whose keys would end up in another
    // place or with another value, which are refused. The last ones are not plain files, or have a
    // name that is not valid text.
    const row_t rows[] = {
        {"inch marks in comments before Multiplier and after Divider", TEXT,
         in + "# a 3.15\" spindle\nMultiplier=5\nDivider=3\n# not the 2.2\" one\n" + rest, "",
         scaled},
        {"an inch mark in a comment of a user group", TEXT,
         predefined + "[A]\n# a 3.15\" spindle\nAddress=1\nPinType=float\nPinName=a\n" +
             user("B", "s32", "b"),
         "", predefined + user("A", "float", "a") + user("B", "s32", "b")},
        {"a comment that ends in a backslash", TEXT,
         common + rs485 + "# see C:\\\nConnectionErrorList=5\n" + control + rpmIn + rpmOut, "",
         common + rs485 + "ConnectionErrorList=5\n" + control + rpmIn + rpmOut},

        {"a key in other letters", TEXT, in + "MULTIPLIER=5\n" + rest,
         "{file}:3: warning: [SpindleRpmIn]:MULTIPLIER" + ignored + " Did you mean Multiplier?\n",
         predefined},
        {"a misspelt key", TEXT, in + "Dividr=3\n" + rest,
         "{file}:3: warning: [SpindleRpmIn]:Dividr" + ignored + " Did you mean Divider?\n",
         predefined},
        {"a key with a slash, a path", TEXT,
         rs485 + "Parity/x=E\n" + common + control + rpmIn + rpmOut,
         "{file}:5: warning: [RS485]:Parity/x" + ignored + " Did you mean Parity?\n", predefined},
        {"a key of no reader", TEXT, in + "Colour=red\n" + rest,
         "{file}:3: warning: [SpindleRpmIn]:Colour" + ignored + "\n", predefined},
        {"a key given twice", TEXT, in + "Multiplier=7\nMultiplier=5\nDivider=3\n" + rest,
         "{file}:4: warning: [SpindleRpmIn]:Multiplier - key given again, its value on line 3 "
         "does not count!\n",
         scaled},
        {"a second [Common] later in the file", TEXT, predefined + "[Common]\nMaxSpeedRPM=12000\n",
         line17 +
             "warning: [Common] - group given again (first on line 1), the two are read as one!\n"
             "{file}:18: warning: [Common]:MaxSpeedRPM - key given again, its value on line 2 "
             "does not count!\n",
         "[Common]\nMaxSpeedRPM=12000\nMinSpeedRPM=1000\n" + rs485 + control + rpmIn + rpmOut},
        {"[common] beside [Common]", TEXT, predefined + "[common]\nMinSpeedRPM=2000\n",
         line17 + "warning: [common] - same group as [Common] on line 1 in other letters, only "
                  "one of them is read!\n",
         predefined},
        {"a ';' in a value", TEXT, predefined + pump + "PinName=dc;volts\n",
         line20 + "warning: [Pump]:PinName - a ';' ends the value, the rest of the line is cut "
                  "off!\n",
         predefined + pump + "PinName=dc\n"},
        {"a ';' in a group name", TEXT, predefined + user("semi;colon", "float", "s"),
         line17 + "warning: [semi] - a ';' ends the group name, the rest of the line is cut "
                  "off!\n",
         predefined + user("semi", "float", "s")},
        {"a line without '='", TEXT, in + "Multiplier 5\n" + rest,
         "{file}:3: warning: [SpindleRpmIn]:Multiplier 5 - no '=' on the line, ignored!\n",
         predefined},
        {"a key outside any group", TEXT, "Multiplier=5\n" + predefined,
         "{file}:1: warning: Multiplier - key outside any group, ignored!\n", predefined},
        {"text after a group name", TEXT, "[SpindleRpmIn] Multiplier=5\nAddress=0x1000\n" + rest,
         "{file}:1: warning: [SpindleRpmIn] - text after the group name, ignored!\n", predefined},
        {"a comment after a group name", TEXT,
         "[SpindleRpmIn] # the speed\nAddress=0x1000\n" + rest, "", predefined},

        {"a user group [General]", TEXT, predefined + user("General", "float", "g"),
         line17 + "[General] - a group named General is read as no group at all, its keys would "
                  "not count!\n",
         ""},
        {"a user group [\"]", TEXT, predefined + user("\"", "float", "q"), line17 + "[\"]" + open,
         ""},
        {"a user group []]", TEXT, predefined + user("]", "float", "e"),
         line17 + "[] - a group without a name, its keys would not count!\n", ""},
        {"a user group that is a path", TEXT, predefined + user("a/b", "float", "p"),
         line17 + "[a/b]" + asPath, ""},
        {"a backslash in a group name", TEXT, predefined + user("a\\b", "float", "p"),
         line17 + "[a\\b]" + asPath, ""},
        {"a path outside any group", TEXT, "SpindleRpmIn/Multiplier=5\n" + predefined,
         "{file}:1: SpindleRpmIn/Multiplier - a slash makes a key outside any group a key of "
         "another group!\n",
         ""},
        {"an escape in a value", TEXT, predefined + pump + "PinName=dc\\volts\n", line20 + escape,
         ""},
        {"a name that halcmd would join to the next line", TEXT,
         predefined + pump + "PinName=dc\\\\\n", line20 + escape, ""},
        {"a quote left open in a value", TEXT, predefined + pump + "PinName=\"dc\n",
         line20 + "[Pump]:PinName" + open, ""},
        {"a damaged Qt variant", TEXT, predefined + pump + "PinName=" + damaged + "\n",
         line20 + "[Pump]:PinName" + typed, ""},
        {"an '@@' value", TEXT, predefined + pump + "PinName=@@dc\n",
         line20 + "[Pump]:PinName" + typed, ""},
        {"a Qt type in a list", TEXT,
         rs485 + "ConnectionErrorList=5, \"@ByteArray(6)\"\n" + common + control + rpmIn + rpmOut,
         "{file}:5: [RS485]:ConnectionErrorList" + typed, ""},
        {"an '@' that Qt keeps", TEXT, predefined + pump + "PinName=@dc@\n", "",
         predefined + pump + "PinName=@dc@\n"},

        {"a FIFO", FIFO, "", "File is a FIFO: {file}\n", ""},
        {"a directory", FOLDER, "", "File is a directory: {file}\n", ""},
        {"a device", DEVICE, "", "File is a device: {file}\n", ""},
        {"an unreadable file", UNREADABLE, predefined,
         "File cannot be read: {file} (Permission denied)\n", ""},
        {"an empty file", TEXT, "", "File is empty: {file}\n", ""},
        {"a name that is not UTF-8", BYTE_NAME, predefined, "", predefined},
    };
    // The ordinary account of an unreadable file reaches it through the scratch folder.
    ASSERT_EQ(chmod(temp_dir().c_str(), 0711), 0);
    int count = 0;
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        // A path of its own for the kinds that create something in the folder. The other kinds
        // replace it by the path of the file they write or of the device.
        std::string path = temp_dir() + "/file" + std::to_string(++count) + ".ini";
        switch (row.kind) {
        case TEXT:
            path = write_ini(row.text);
            break;
        case FIFO:
            // Opening a FIFO to read waits until someone opens it to write, and here nobody does.
            // The program has to look at the kind of the file before it opens it.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case FOLDER:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case DEVICE:
            // This device delivers zeros without end, so a reader that waited for the end of the
            // file would not come back.
            path = "/dev/zero";
            break;
        case UNREADABLE:
            path = write_ini(row.text);
            // No permission for anyone. For root that makes no difference, so this kind is run
            // under an ordinary account below.
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            break;
        case BYTE_NAME:
            // The byte 0xFF does not occur in UTF-8. It is made as a string of its own, because in
            // one literal the escape would also swallow the "c" of the name, which is a
            // hexadecimal digit.
            path = write_temp_file(std::string(1, '\xff') + "config.ini", row.text);
            break;
        }
        // The change of account is limited to the unreadable file. The others stay with the
        // account of the test, which created them.
        const run_result_t r = check_file(path, row.kind == UNREADABLE);
        EXPECT_EQ(r.err, replace_all(row.err, "{file}", path));
        // An empty last column means a refusal: status 255 and nothing on standard output, not
        // even the heading of a group that was sound.
        if (row.meant.empty()) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            continue;
        }
        // The plain file must load without a message, or it could not serve as the measure. Both
        // listings come from the same program, so a change in their format does not touch this
        // test.
        const run_result_t meant = check_file(write_ini(row.meant), false);
        EXPECT_EQ(meant.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, meant.out);
    }
}

// An HY line: the groups keep their names, their keys mean the drive's own frames, and what
// means nothing there is refused.
static const std::string hyRs485 = rs485 + "Protocol=HY\n";
// The control keys hold single bytes here. No address and no function code is given, since on such
// a line both are refused.
static const std::string hyControl =
    "[Control]\nRunForwardValue=0x01\nRunReverseValue=0x11\nStopValue=0x08\n";
// There is no address, as the speed has a frame of its own. With this scale 24000 rpm become 24000
// * 5 / 3 = 40000.
static const std::string hyRpmIn = "[SpindleRpmIn]\nMultiplier=5\nDivider=3\n";
// The address is the index of a status value and not a register. The scale is the inverse of the
// one above: 40000 * 3 / 5 = 24000 rpm.
static const std::string hyRpmOut = "[SpindleRpmOut]\nAddress=1\nMultiplier=3\nDivider=5\n";

// Each argument is placed directly behind the group it belongs to, before the next heading, so its
// keys fall into that group. A text that is not empty has to end with a line end, and user groups
// have to bring their own heading.
static std::string hy_file(const std::string &rs485Extra, const std::string &controlExtra,
                           const std::string &inExtra, const std::string &outExtra,
                           const std::string &users)
{
    return common + hyRs485 + rs485Extra + hyControl + controlExtra + hyRpmIn + inExtra + hyRpmOut +
           outExtra + users;
}

// Goes through the keys that change their meaning or lose it on an HY line. Most rows add one key
// to the least valid file and expect the refusal to name that key.
TEST(LoadConfig, HyLineTable)
{
    exeName = "tornix";
    // Quiet mode, so the warning about the device does not appear and standard error holds the
    // messages of the file alone.
    checkFlag = 0;
    struct row_t {
        const char *what;
        std::string text;
        std::string err;
    };
    // The address is left open, since the rows append it to test the limits. The group remains the
    // last one in the file, so the appended key still belongs to it.
    const std::string status = "[Current]\nFunctionCode=4\nPinType=float\nPinName=current\n";
    const std::string pd = "[Rated]\nFunctionCode=1\nPinType=u32\nPinName=rated\n";
    // Complete without an address: this value comes as one byte that has no index, and a row below
    // shows that even Address=0 is refused.
    const std::string cnst = "[Running]\nFunctionCode=3\nPinType=bit\nBitMask=0x08\nPinName=run\n";
    // Status indices end at 7 and parameter numbers at 255, each tested on both sides. The
    // replacements include "Out]" and the line end, so they change the address of [SpindleRpmOut]
    // and of no other group. Keys without a meaning are refused even at the value that would be
    // their default elsewhere, such as Words=1, Signed=0 or ReadBlocks=0. A function code is
    // required in a user group, and a parameter needs a pin type although its code 1 means a coil
    // on a Modbus line.
    const row_t rows[] = {
        {"the least HY file", hy_file("", "", "", "", ""), ""},
        {"in any letter case", replace_all(hy_file("", "", "", "", ""), "=HY", "=hy"), ""},
        {"Modbus said",
         replace_all(predefined, "BaudRate=9600\n", "BaudRate=9600\nProtocol=Modbus\n"), ""},
        {"another protocol", replace_all(hy_file("", "", "", "", ""), "=HY", "=RTU"),
         wrong("RS485", "Protocol")},
        {"an empty protocol", replace_all(hy_file("", "", "", "", ""), "=HY", "="),
         wrong("RS485", "Protocol")},
        {"a control function code", hy_file("", "FunctionCode=6\n", "", "", ""),
         wrong("Control", "FunctionCode")},
        {"a control address", hy_file("", "Address=0x2000\n", "", "", ""),
         wrong("Control", "Address")},
        {"a run coil", hy_file("", "RunCoil=1\n", "", "", ""), wrong("Control", "RunCoil")},
        {"a direction coil", hy_file("", "DirectionCoil=1\n", "", "", ""),
         wrong("Control", "DirectionCoil")},
        {"a fault reset coil", hy_file("", "FaultResetCoil=1\n", "", "", ""),
         wrong("Control", "FaultResetCoil")},
        {"a fault reset value", hy_file("", "FaultResetValue=7\n", "", "", ""),
         wrong("Control", "FaultResetValue")},
        {"a fault reset address", hy_file("", "FaultResetAddress=1\n", "", "", ""),
         wrong("Control", "FaultResetAddress")},
        {"a control byte past a byte",
         replace_all(hy_file("", "", "", "", ""), "StopValue=0x08", "StopValue=0x108"),
         range("Control", "StopValue")},
        {"no run forward byte",
         replace_all(hy_file("", "", "", "", ""), "RunForwardValue=0x01\n", ""),
         wrong("Control", "RunForwardValue")},
        {"a speed function code", hy_file("", "", "FunctionCode=6\n", "", ""),
         wrong("SpindleRpmIn", "FunctionCode")},
        {"a speed address", hy_file("", "", "Address=0x1000\n", "", ""),
         wrong("SpindleRpmIn", "Address")},
        {"the rotation index",
         replace_all(hy_file("", "", "", "", ""), "Out]\nAddress=1", "Out]\nAddress=3"), ""},
        {"a status index past 7",
         replace_all(hy_file("", "", "", "", ""), "Out]\nAddress=1", "Out]\nAddress=8"),
         range("SpindleRpmOut", "Address")},
        {"no status index", replace_all(hy_file("", "", "", "", ""), "Out]\nAddress=1\n", "Out]\n"),
         wrong("SpindleRpmOut", "Address")},
        {"an output function code", hy_file("", "", "", "FunctionCode=4\n", ""),
         wrong("SpindleRpmOut", "FunctionCode")},
        {"status index 7", hy_file("", "", "", "", status + "Address=7\n"), ""},
        {"status index 8", hy_file("", "", "", "", status + "Address=8\n"),
         range("Current", "Address")},
        {"PD255", hy_file("", "", "", "", pd + "Address=255\n"), ""},
        {"PD256", hy_file("", "", "", "", pd + "Address=256\n"), range("Rated", "Address")},
        {"a PD parameter has a pin type",
         hy_file("", "", "", "", "[Rated]\nFunctionCode=1\nAddress=5\nPinName=rated\n"),
         wrong("Rated", "PinType")},
        {"the control-status byte", hy_file("", "", "", "", cnst), ""},
        {"the control-status byte has no address", hy_file("", "", "", "", cnst + "Address=0\n"),
         wrong("Running", "Address")},
        {"a discrete input",
         hy_file("", "", "", "", "[In]\nFunctionCode=2\nAddress=1\nPinName=i\n"),
         range("In", "FunctionCode")},
        {"no function code", hy_file("", "", "", "", "[In]\nAddress=1\nPinType=u32\nPinName=i\n"),
         wrong("In", "FunctionCode")},
        // The keys of drives that need more than one word mean nothing on an HY line.
        {"a direction register", hy_file("", "DirectionAddress=1\n", "", "", ""),
         wrong("Control", "DirectionAddress")},
        {"a forward word", hy_file("", "ForwardValue=0\n", "", "", ""),
         wrong("Control", "ForwardValue")},
        {"a reverse word", hy_file("", "ReverseValue=1\n", "", "", ""),
         wrong("Control", "ReverseValue")},
        {"a start sequence", hy_file("", "StartSequence=6 7\n", "", "", ""),
         wrong("Control", "StartSequence")},
        {"a state register", hy_file("", "StateAddress=1\n", "", "", ""),
         wrong("Control", "StateAddress")},
        {"a state mask", hy_file("", "StateMask=0xFF\n", "", "", ""),
         wrong("Control", "StateMask")},
        {"a state value", hy_file("", "StateValue=0\n", "", "", ""),
         wrong("Control", "StateValue")},
        {"a run forward coil", hy_file("", "RunForwardCoil=1\n", "", "", ""),
         wrong("Control", "RunForwardCoil")},
        {"a run reverse coil", hy_file("", "RunReverseCoil=2\n", "", "", ""),
         wrong("Control", "RunReverseCoil")},
        {"a stop coil", hy_file("", "StopCoil=3\n", "", "", ""), wrong("Control", "StopCoil")},
        {"a signed speed word", hy_file("", "", "Signed=0\n", "", ""),
         wrong("SpindleRpmIn", "Signed")},
        {"an output speed of two words", hy_file("", "", "", "Words=1\n", ""),
         wrong("SpindleRpmOut", "Words")},
        {"an output speed word order", hy_file("", "", "", "WordOrder=HighFirst\n", ""),
         wrong("SpindleRpmOut", "WordOrder")},
        {"a status value of two words", hy_file("", "", "", "", status + "Address=1\nWords=2\n"),
         wrong("Current", "Words")},
        {"a parameter word order", hy_file("", "", "", "", pd + "Address=1\nWordOrder=LowFirst\n"),
         wrong("Rated", "WordOrder")},
        // One value per frame.
        {"blocks of reads", hy_file("ReadBlocks=4\n", "", "", "", ""),
         wrong("RS485", "ReadBlocks")},
        {"no blocks of reads", hy_file("ReadBlocks=0\n", "", "", "", ""),
         wrong("RS485", "ReadBlocks")},
    };
    // Each row gets new records and a new file. The message is compared as a whole, so a second
    // message or a warning of the lint would fail the row too.
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        main_config_t config;
        QVector<user_config_t> users;
        capture_begin();
        const int result = load_config(QString::fromStdString(write_ini(row.text)), config, users);
        const captured_t captured = capture_end();
        EXPECT_EQ(result, row.err.empty() ? 0 : -1);
        EXPECT_EQ(captured.err, row.err);
    }
}

// Looks at one valid HY file in detail: the protocol must reach the record of each group, and the
// listing must leave out the keys that have no meaning there.
TEST(LoadConfig, HyLineRecordsAndListing)
{
    exeName = "tornix";
    checkFlag = 1;
    // The user groups are in the file with [Running] first. In the records and in the listing
    // [Rated] comes first, as user groups are sorted by name.
    const std::string text =
        hy_file("", "", "", "",
                "[Running]\nFunctionCode=3\nPinType=bit\nBitMask=0x08\nPinName=running\n"
                "[Rated]\nFunctionCode=1\nAddress=5\nPinType=float\nDivider=100\nPinName=rated\n");
    main_config_t config;
    QVector<user_config_t> users;
    capture_begin();
    const int result = load_config(QString::fromStdString(write_ini(text)), config, users);
    const captured_t captured = capture_end();
    checkFlag = 0;
    ASSERT_EQ(result, 0) << captured.err;
    EXPECT_EQ(config.rs485.protocol, protocolHy);
    EXPECT_EQ(config.control.protocol, protocolHy);
    EXPECT_EQ(config.rpmIn.protocol, protocolHy);
    EXPECT_EQ(config.rpmOut.protocol, protocolHy);
    // The file cannot give this code, since the key is refused in this group. The reader sets it
    // itself, so that later code can treat the speed like any other status value.
    EXPECT_EQ(config.rpmOut.functionCode, 4);
    EXPECT_EQ(config.rpmOut.address, 1);
    EXPECT_EQ(config.control.runReverseValue, 0x11);
    // The size is asserted before the list is indexed. The first record is [Rated] with function
    // code 1, which would be a coil on a Modbus line; here it must not be taken for one.
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].protocol, protocolHy);
    EXPECT_FALSE(is_coil_parameter(users[0]));
    // The control bytes are printed with two hexadecimal digits instead of four, and the addresses
    // in decimal, because they are indices. [Control] has no function code or address,
    // [SpindleRpmIn] no address. The mask keeps its four digits.
    const std::string listed = "\n[RS485]\n"
                               "SlaveAddress\t\t: 0x01 (1)\n"
                               "SerialDevice\t\t: /dev/ttyUSB0\n"
                               "BaudRate\t\t: 9600\n"
                               "DataBits\t\t: 8\n"
                               "Parity\t\t\t: N\n"
                               "StopBits\t\t: 1\n"
                               "LoopDelay\t\t: 200\n"
                               "ProtocolDelay\t\t: 4\n"
                               "IsConnectedDelay\t: 10\n"
                               "Protocol\t\t: HY\n"
                               "\n[Control]\n"
                               "RunForwardValue\t\t: 0x01 (1)\n"
                               "RunReverseValue\t\t: 0x11 (17)\n"
                               "StopValue\t\t: 0x08 (8)\n"
                               "\n[SpindleRpmIn]\n"
                               "Multiplier\t\t: 5\n"
                               "Divider\t\t\t: 3\n"
                               "\n[SpindleRpmOut]\n"
                               "Address\t\t\t: 1\n"
                               "Multiplier\t\t: 3\n"
                               "Divider\t\t\t: 5\n"
                               "\n[Rated]\n"
                               "FunctionCode\t\t: 0x01 (1)\n"
                               "Address\t\t\t: 5\n"
                               "PinType\t\t\t: float\n"
                               "Multiplier\t\t: 1\n"
                               "Divider\t\t\t: 100\n"
                               "PinName\t\t\t: rated\n"
                               "\n[Running]\n"
                               "FunctionCode\t\t: 0x03 (3)\n"
                               "PinType\t\t\t: bit\n"
                               "BitMask\t\t\t: 0x0008 (8)\n"
                               "PinName\t\t\t: running\n"
                               "\n--- Config file is OK ---\n";
    // Searched for and not compared as a whole, since the listing of [Common] stands before this
    // part. The text has to occur in one piece, so a line added between these groups is noticed.
    EXPECT_NE(captured.out.find(listed), std::string::npos) << captured.out;
}
