// Reads the lines of the configuration file as QSettings will, and says where they mean
// something else than they seem to: QSettings takes only a ';' at the start of a line for a
// comment, runs a quote on into the next lines, takes a backslash for an escape and
// "@Type(...)" for a Qt type, cuts a value at a ';', and drops some group names.
#include "lint-config.h"

#include <QHash>

#include <cctype>
#include <cstdarg>
#include <cstdio>

// A group as the file writes it.
struct seen_group_t {
    int line;                 // where it first stands
    QByteArray spelling;      // its name as written, printable
    QHash<QString, int> keys; // the line of every key given in it, by the name QSettings reads
};

struct lint_t {
    const char *fileName;
    const QVector<known_group_t> &predefined;
    const QStringList &userKeys;
    QHash<QString, seen_group_t> groups; // by the name QSettings reads
    QHash<QString, QString> firstNames;  // that name of the first group of each lower-case name
    bool inGroup;                        // false before the first group
    QString group;                       // the group being read
    const QStringList *keys;             // the keys its reader reads
};

// What QSettings makes of one line: where it ends (at a ';' outside quotes, else at the line's
// end), its first '=' outside quotes, its first backslash, and a quote left open at its end.
struct line_parts_t {
    int end;
    int equals;
    int backslash;
    bool openQuote;
};

__attribute__((format(printf, 3, 4))) static void say(const lint_t &lint, int line,
                                                      const char *format, ...)
{
    fprintf(stderr, "%s:%d: ", lint.fileName, line);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

// A name as written, for a message: a control character would act on the terminal.
static QByteArray printable(QByteArray text)
{
    for (char &c : text) {
        if (uchar(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

// The blanks that QSettings skips at the start of a line and at the end of a key.
static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

static line_parts_t line_parts(const char *data, int first, int end)
{
    line_parts_t parts = {end, -1, -1, false};
    bool quoted = false;
    for (int i = first; i < end; i++) {
        const char c = data[i];
        if (c == '\\') {
            if (parts.backslash < 0)
                parts.backslash = i;
            i++; // QSettings takes the next character as it is
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            parts.end = i;
            break;
        } else if (c == '=' && !quoted && parts.equals < 0) {
            parts.equals = i;
        }
    }
    parts.openQuote = quoted;
    return parts;
}

// A key or group name as QSettings reads it: "%XX" and "%UXXXX" are hexadecimal escapes.
static QString unescaped_name(const QByteArray &raw)
{
    QString name;
    int i = 0;
    while (i < raw.size()) {
        if (raw[i] != '%' || i == raw.size() - 1) {
            name += QChar(uchar(raw[i]));
            i++;
            continue;
        }
        const int digits = raw[i + 1] == 'U' ? 4 : 2;
        const int first = raw[i + 1] == 'U' ? i + 2 : i + 1;
        bool ok = false;
        const int code = first + digits <= raw.size() ? raw.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            name += QChar('%');
            i++;
            continue;
        }
        name += QChar(ushort(code));
        i = first + digits;
    }
    return name;
}

// "@Type(...)" is read as a value of that Qt type, "@@..." as "@...".
static bool typed_item(const QByteArray &item)
{
    if (!item.startsWith('@'))
        return false;
    if (item.startsWith("@@"))
        return true;
    int i = 1;
    while (i < item.size() && isalpha(uchar(item[i])))
        i++;
    return i > 1 && i < item.size() && item[i] == '(' && item.endsWith(')');
}

// Whether QSettings reads the value in [BEGIN, END), or an item of it when commas make it a
// list, as a Qt type. Quotes are dropped as QSettings drops them.
static bool typed_value(const char *data, int begin, int end)
{
    bool quoted = false;
    QByteArray item;
    for (int i = begin; i <= end; i++) {
        if (i == end || (data[i] == ',' && !quoted)) {
            if (typed_item(item.trimmed()))
                return true;
            item.clear();
        } else if (data[i] == '"') {
            quoted = !quoted;
        } else {
            item += data[i];
        }
    }
    return false;
}

// Edits from A to B, letter case aside.
static int distance(const QString &a, const QString &b)
{
    const QString x = a.toLower(), y = b.toLower();
    QVector<int> row(y.size() + 1);
    for (int j = 0; j <= y.size(); j++)
        row[j] = j;
    for (int i = 1; i <= x.size(); i++) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); j++) {
            const int above = row[j];
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1), diagonal + (x[i - 1] != y[j - 1]));
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The known key nearest to KEY, within two edits, or an empty text.
static QString nearest_key(const QString &key, const QStringList &keys)
{
    QString best;
    int bestDistance = 3;
    if (key.size() > 64)
        return best;
    for (const QString &known : keys) {
        const int d = distance(key, known);
        if (d < bestDistance) {
            best = known;
            bestDistance = d;
        }
    }
    return best;
}

static const known_group_t *predefined_group(const lint_t &lint, const QString &name)
{
    for (const known_group_t &group : lint.predefined) {
        if (group.name.compare(name, Qt::CaseInsensitive) == 0)
            return &group;
    }
    return nullptr;
}

// A backslash or a quote left open makes QSettings read the line otherwise than it is written.
static int refuse_escapes(lint_t &lint, int number, bool backslash, bool openQuote,
                          const char *shown)
{
    if (backslash) {
        say(lint, number, "%s - a backslash is read as an escape, not as written!\n", shown);
        return -1;
    }
    if (openQuote) {
        say(lint, number, "%s - a quote is left open, the next lines would be read into it!\n",
            shown);
        return -1;
    }
    return 0;
}

static int lint_group_line(lint_t &lint, int number, const char *data, int first, int end,
                           const line_parts_t &parts)
{
    // The name runs to the first ']' of what QSettings reads of the line, or to its end.
    int close = first + 1;
    while (close < parts.end && data[close] != ']')
        close++;
    const QByteArray spelling = QByteArray(data + first + 1, close - first - 1).trimmed();
    const QByteArray subject = "[" + printable(spelling) + "]";
    const char *shown = subject.constData();

    // QSettings reads a backslash in a group name as a slash.
    const bool backslashInName = parts.backslash >= 0 && parts.backslash < close;
    if (refuse_escapes(lint, number, parts.backslash >= 0 && !backslashInName, parts.openQuote,
                       shown) < 0)
        return -1;
    // QSettings takes [General] for the keys outside any group and [%General] for a group of
    // that name.
    if (spelling.toLower() == "general") {
        say(lint, number,
            "%s - a group named General is read as no group at all, its keys would not count!\n",
            shown);
        return -1;
    }
    const QString name = spelling.toLower() == "%general" ? QString::fromLatin1(spelling.mid(1))
                                                          : unescaped_name(spelling);
    if (name.isEmpty()) {
        say(lint, number, "%s - a group without a name, its keys would not count!\n", shown);
        return -1;
    }
    if (backslashInName || name.contains('/')) {
        say(lint, number,
            "%s - a slash or backslash makes the group name a path, its keys would not count!\n",
            shown);
        return -1;
    }

    if (close == parts.end && parts.end < end)
        say(lint, number,
            "warning: %s - a ';' ends the group name, the rest of the line is cut off!\n", shown);
    if (close < parts.end) {
        const QByteArray rest = QByteArray(data + close + 1, parts.end - close - 1).trimmed();
        if (!rest.isEmpty() && !rest.startsWith('#'))
            say(lint, number, "warning: %s - text after the group name, ignored!\n", shown);
    }

    const known_group_t *known = predefined_group(lint, name);
    const QString lower = name.toLower();
    if (lint.groups.contains(name)) {
        say(lint, number,
            "warning: %s - group given again (first on line %d), the two are read as one!\n", shown,
            lint.groups[name].line);
    } else {
        if (lint.firstNames.contains(lower)) {
            const seen_group_t &other = lint.groups[lint.firstNames[lower]];
            say(lint, number, "warning: %s - same group as [%s] on line %d in other letters, %s!\n",
                shown, other.spelling.constData(), other.line,
                known ? "only one of them is read" : "read as two groups");
        } else {
            lint.firstNames.insert(lower, name);
        }
        lint.groups.insert(name, {number, printable(spelling), {}});
    }
    lint.inGroup = true;
    lint.group = name;
    lint.keys = known ? &known->keys : &lint.userKeys;
    return 0;
}

static int lint_key_line(lint_t &lint, int number, const char *data, int first, int end,
                         const line_parts_t &parts)
{
    int keyEnd = parts.equals >= 0 ? parts.equals : parts.end;
    while (keyEnd > first && is_blank(data[keyEnd - 1]))
        keyEnd--;
    const QByteArray spelling(data + first, keyEnd - first);
    const QByteArray shownKey = printable(spelling);
    const QByteArray subject =
        lint.inGroup ? "[" + lint.groups[lint.group].spelling + "]:" + shownKey : shownKey;
    const char *shown = subject.constData();

    if (refuse_escapes(lint, number, parts.backslash >= 0, parts.openQuote, shown) < 0)
        return -1;
    if (parts.equals < 0) {
        say(lint, number, "warning: %s - no '=' on the line, ignored!\n", shown);
        return 0;
    }
    if (typed_value(data, parts.equals + 1, parts.end)) {
        say(lint, number, "%s - a value beginning with @ is read as a Qt type, not as written!\n",
            shown);
        return -1;
    }

    const QString key = unescaped_name(spelling);
    if (!lint.inGroup) {
        // A key "Group/Key" outside any group is the key of that group.
        if (key.indexOf('/') > 0) {
            say(lint, number,
                "%s - a slash makes a key outside any group a key of another group!\n", shown);
            return -1;
        }
        say(lint, number, "warning: %s - key outside any group, ignored!\n", shown);
    } else {
        if (!lint.keys->contains(key)) {
            const QString nearest = nearest_key(key, *lint.keys);
            if (nearest.isEmpty())
                say(lint, number, "warning: %s - unknown key, ignored!\n", shown);
            else
                say(lint, number, "warning: %s - unknown key, ignored! Did you mean %s?\n", shown,
                    nearest.toLatin1().constData());
        }
        QHash<QString, int> &keys = lint.groups[lint.group].keys;
        if (keys.contains(key))
            say(lint, number,
                "warning: %s - key given again, its value on line %d does not count!\n", shown,
                keys[key]);
        keys.insert(key, number);
    }
    if (parts.end < end)
        say(lint, number, "warning: %s - a ';' ends the value, the rest of the line is cut off!\n",
            shown);
    return 0;
}

int lint_config(const QByteArray &text, const QByteArray &fileName,
                const QVector<known_group_t> &predefined, const QStringList &userKeys,
                QByteArray &clean)
{
    lint_t lint = {fileName.constData(), predefined, userKeys, {}, {}, false, QString(), nullptr};
    const char *data = text.constData();
    const int size = text.size();
    clean.clear();
    clean.reserve(size);
    int at = 0;
    // QSettings skips a UTF-8 byte order mark at the start, as an editor does.
    if (text.startsWith("\xEF\xBB\xBF")) {
        clean += text.left(3);
        at = 3;
    }
    for (int number = 1; at < size; number++) {
        int end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            end++;
        int first = at;
        while (first < end && is_blank(data[first]))
            first++;
        // A comment line goes as a whole, whatever it holds; its line end stays, so that
        // QSettings counts the lines as the file does.
        if (first == end || (data[first] != '#' && data[first] != ';')) {
            clean.append(data + at, end - at);
            const line_parts_t parts = line_parts(data, first, end);
            if (first < end) {
                const int result = data[first] == '['
                                       ? lint_group_line(lint, number, data, first, end, parts)
                                       : lint_key_line(lint, number, data, first, end, parts);
                if (result < 0)
                    return -1;
            }
        }
        // A line ends at LF, CR or CR LF, for QSettings as for an editor.
        int next = end;
        if (next < size)
            next += data[next] == '\r' && next + 1 < size && data[next + 1] == '\n' ? 2 : 1;
        clean.append(data + end, next - end);
        at = next;
    }
    return 0;
}
