// The quoting of names for PyVCP attributes, judged by PyVCP's own reader.
#include "helpers.h"
#include "pyvcp-value.h"

#include <QString>
#include <QVector>

#include <gtest/gtest.h>

#include <random>

static std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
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

TEST(PyvcpValue, NamesAreWrittenSoThatPyvcpReadsThemBack)
{
    struct value_case_t {
        QString name;
        const char *written;
    };
    const value_case_t cases[] = {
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
    std::vector<std::string> written;
    for (const value_case_t &c : cases) {
        written.push_back(pyvcp_value(c.name).toStdString());
        EXPECT_EQ(written.back(), c.written) << utf8(c.name);
    }
    const std::vector<std::string> read = pyvcp_read_values({written});
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < written.size(); i++)
        EXPECT_EQ(read[i], "str " + hex(utf8(cases[i].name))) << written[i];
}

// PyVCP is the judge: every name must come back from what pyvcp_value writes as the same
// text, and every name that would come back unchanged when written plainly must be written so.
static void check_names_against_pyvcp(const std::vector<QString> &names)
{
    std::vector<std::string> written;
    for (const QString &name : names)
        written.push_back(pyvcp_value(name).toStdString());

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

TEST(PyvcpValue, NamesFollowPyvcpsNumberRuleForEveryCharacter)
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

TEST(PyvcpValue, NamesFollowPyvcpsRulesForMixedText)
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
