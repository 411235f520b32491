#include "pyvcp-value.h"

#include <QVector>

#include <string>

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

QByteArray pyvcp_value(const QString &name)
{
    return xml_escaped(needs_python_literal(name) ? python_literal(name) : name).toUtf8();
}
