#include "make-config.h"
#include "globals.h"
#include "pins.h"

#include <QFile>

#include <cstdio>
#include <string>

int make_blank_config()
{
    QFile file(":/configs/blank-config.ini");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "%s: cannot read the built-in blank configuration.\n", qPrintable(exeName));
        return -1;
    }
    const QByteArray text = file.readAll();
    fwrite(text.constData(), 1, text.size(), stdout);
    file.close();
    return 0;
}

void make_postgui_config(const main_config_t &config, const QVector<user_config_t> &userConfig)
{
    const QByteArray compText = config.common.componentName.toLocal8Bit();
    const char *comp = compText.constData();

    const fixed_pin_t &rpmOut = fixedPins[PIN_RPM_OUT];
    printf("# Spindle output speed\nnet spindle-rpm-out %s.%s.%s => %s.%s\n", comp, rpmOut.group,
           rpmOut.word, "pyvcp", rpmOut.word);
    printf("net spindle-at-speed <= %s.%s\n", "pyvcp", fixedPins[PIN_AT_SPEED].word);
    puts("\n# Communication");
    for (const int index : {PIN_IS_CONNECTED, PIN_ERROR_COUNT, PIN_LAST_ERROR}) {
        const fixed_pin_t &pin = fixedPins[index];
        printf("net %s-%s %s.%s.%s => %s.%s\n", "pyvcp", pin.word, comp, pin.group, pin.word,
               "pyvcp", pin.word);
    }
    if (fault_reset_configured(config.control)) {
        puts("\n# Fault reset!\n# Because of ordinary button click is too short, it's "
             "necessary\n# to prolong fault reset output in active state for a "
             "while.\nloadrt oneshot names=fault-reset-delay\naddf fault-reset-delay "
             "servo-thread\n# Two seconds delay should be enough.\nsetp fault-reset-delay.width 2");
        const fixed_pin_t &faultReset = fixedPins[PIN_FAULT_RESET];
        printf("net %s-%s-short %s.%s => fault-reset-delay.in\n", "pyvcp", faultReset.word, "pyvcp",
               faultReset.word);
        printf("net %s-%s-long fault-reset-delay.out => %s.%s.%s\n", "pyvcp", faultReset.word, comp,
               faultReset.group, faultReset.word);
    }
    puts("\n# User parameters");
    for (const user_config_t &user : userConfig) {
        const QByteArray pinText = user.pinName.toLocal8Bit();
        const char *pin = pinText.constData();
        printf("net %s-%s %s.%s.%s => %s.%s\n", "pyvcp", pin, comp, userPinGroup, pin, "pyvcp",
               pin);
    }
}

// PyVCP reads every attribute value as Python: a value that begins with one of these is
// evaluated as code, any other value that int() or float() accepts becomes a number. A name
// must reach its widget as the very same text, so such names are written as string literals.

static bool python_space(uint c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// int() and float() first turn every other Unicode space into ' ' and every Unicode decimal
// digit into its ASCII digit. These are the zeros of the decimal digit runs that Python 3.11
// (Unicode 14) knows; each run holds ten digits.
static const uint decimalZeros[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC,
    0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

static char python_ascii(uint c)
{
    if (c < 0x7F)
        return char(c);
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
        c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return ' ';
    for (const uint zero : decimalZeros) {
        if (c >= zero && c < zero + 10)
            return char('0' + (c - zero));
    }
    return '?';
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips a run of digits and tells whether there was one.
static bool digits(const std::string &s, size_t &i)
{
    const size_t start = i;
    while (i < s.size() && is_digit(s[i]))
        i++;
    return i > start;
}

static bool word_at(const std::string &s, size_t i, const char *word)
{
    for (; *word; word++, i++) {
        if (i >= s.size() || (s[i] | 0x20) != *word)
            return false;
    }
    return true;
}

// Whether float() accepts the text; every text that int() accepts is among these.
static bool python_number(const QString &text)
{
    std::string s;
    for (const uint c : text.toUcs4())
        s += python_ascii(c);

    // An underscore must stand between two digits, and then it is dropped.
    std::string t;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '_') {
            t += s[i];
            continue;
        }
        if (i == 0 || !is_digit(s[i - 1]) || i + 1 == s.size() || !is_digit(s[i + 1]))
            return false;
    }

    size_t begin = 0, end = t.size();
    while (begin < end && python_space(uchar(t[begin])))
        begin++;
    while (end > begin && python_space(uchar(t[end - 1])))
        end--;
    if (begin == end)
        return false;
    t = t.substr(begin, end - begin);

    size_t i = 0;
    if (t[i] == '+' || t[i] == '-')
        i++;
    if (word_at(t, i, "infinity"))
        return i + 8 == t.size();
    if (word_at(t, i, "inf") || word_at(t, i, "nan"))
        return i + 3 == t.size();
    bool mantissa = digits(t, i);
    if (i < t.size() && t[i] == '.') {
        i++;
        mantissa = digits(t, i) || mantissa;
    }
    if (!mantissa)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            i++;
        if (!digits(t, i))
            return false;
    }
    return i == t.size();
}

// Characters that XML 1.0 cannot carry at all, not even as a reference.
static bool xml_forbidden(uint c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

static bool needs_python_literal(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (QString("{[(\"'").contains(name[0]))
        return true;
    for (const uint c : name.toUcs4()) {
        if (xml_forbidden(c))
            return true;
    }
    return python_number(name);
}

static QString python_literal(const QString &name)
{
    QString literal = "'";
    for (const uint c : name.toUcs4()) {
        if (c == '\\' || c == '\'')
            literal += QChar('\\');
        if (c < 0x20 || c == 0x7F)
            literal += QString::asprintf("\\x%02x", c);
        else if (c == 0xFFFE || c == 0xFFFF)
            literal += QString::asprintf("\\u%04x", c);
        else
            literal += QString::fromUcs4(&c, 1);
    }
    return literal + "'";
}

static QString xml_escaped(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        // The parser would turn these into plain spaces.
        case '\t':
            escaped += "&#9;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The attribute text that PyVCP reads back as exactly this name.
static QByteArray panel_value(const QString &name)
{
    return xml_escaped(needs_python_literal(name) ? python_literal(name) : name).toLocal8Bit();
}

void make_pyvcp_config(const QString &panelName, const main_config_t &config,
                       const QVector<user_config_t> &userConfig)
{
    printf("<pyvcp>\n<labelframe text=\"%s\">\n\n", panel_value(panelName).constData());
    printf("    <label text=\"Output RPM:\"/>\n    <bar halpin=\"%s\" max_=\"%d\"/>\n\n",
           fixedPins[PIN_RPM_OUT].word, config.common.maxSpeedRpm);
    printf("    <table flexible_rows=\"[1]\" flexible_columns=\"[2]\">\n    <tablerow/>\n        "
           "<label text=\"Spindle at speed\"/>\n        <led halpin=\"%s\" size=\"12\" "
           "on_color=\"green\" off_color=\"red\"/>\n    <tablerow/>\n",
           fixedPins[PIN_AT_SPEED].word);
    puts("        <label text=\"'\\nParameters:'\"/>\n\n    <!-- User parameters start here -->");

    for (const user_config_t &user : userConfig) {
        printf("    <tablerow/>\n        <label text=\"%s\"/>\n",
               panel_value(user.groupName).constData());
        const QByteArray pin = panel_value(user.pinName);
        if (is_bit_parameter(user))
            printf("        <led halpin=\"%s\" size=\"12\" on_color=\"yellow\" "
                   "off_color=\"blue\"/>\n",
                   pin.constData());
        else if (user.pinType == pinTypeS32)
            printf("        <s32 halpin=\"%s\"/>\n", pin.constData());
        else if (user.pinType == pinTypeU32)
            printf("        <u32 halpin=\"%s\"/>\n", pin.constData());
        else if (user.pinType == pinTypeFloat)
            printf("        <number halpin=\"%s\" format=\".1f\"/>\n", pin.constData());
    }

    puts("    <!-- User parameters end -->\n\n    <tablerow/>\n        <label "
         "text=\"'\\nRS485:'\"/>");
    printf("    <tablerow/>\n        <label text=\"Is connected\"/>\n        <led halpin=\"%s\" "
           "size=\"12\" on_color=\"green\" off_color=\"red\"/>\n",
           fixedPins[PIN_IS_CONNECTED].word);
    printf("    <tablerow/>\n        <label text=\"Error count\"/>\n        <s32 halpin=\"%s\"/>\n",
           fixedPins[PIN_ERROR_COUNT].word);
    printf("    <tablerow/>\n        <label text=\"Last error\"/>\n        <s32 halpin=\"%s\"/>\n",
           fixedPins[PIN_LAST_ERROR].word);
    puts("    </table>\n");
    if (fault_reset_configured(config.control))
        printf("    <button>\n        <halpin>\"%s\"</halpin>\n        <text>\"FAULT "
               "RESET\"</text>\n    </button>\n\n",
               fixedPins[PIN_FAULT_RESET].word);
    puts("</labelframe>\n</pyvcp>");
}
