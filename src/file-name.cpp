// Qt 5 decodes a file name through the locale's codec, which turns a byte that is not UTF-8
// into U+FFFD: that name opens nothing. Such a byte is kept as a lone low surrogate, U+DC80 to
// U+DCFF, which no UTF-8 text holds, as Python's "surrogateescape" keeps it.
#include "file-name.h"

#include <cstring>

static const ushort escapeBase = 0xDC00;

// The length of the UTF-8 sequence at TEXT (LEFT bytes long), or 0 when it is none: a stray or
// missing continuation byte, an overlong form, a surrogate or a code beyond U+10FFFF.
static int utf8_length(const unsigned char *text, size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    int length;
    unsigned lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (left < size_t(length))
        return 0;
    unsigned code = lead & (0x7F >> length);
    for (int i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (text[i] & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

QString file_name_from_bytes(const char *bytes)
{
    const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
    const size_t size = strlen(bytes);
    QString name;
    size_t at = 0;
    while (at < size) {
        const int length = utf8_length(text + at, size - at);
        if (length == 0) {
            name += QChar(ushort(escapeBase + text[at]));
            at++;
            continue;
        }
        name += QString::fromUtf8(bytes + at, length);
        at += size_t(length);
    }
    return name;
}

QByteArray file_name_bytes(const QString &name)
{
    QByteArray bytes;
    int start = 0;
    for (int i = 0; i < name.size(); i++) {
        const ushort code = name.at(i).unicode();
        const bool escaped = code >= escapeBase + 0x80 && code <= escapeBase + 0xFF &&
                             (i == 0 || !name.at(i - 1).isHighSurrogate());
        if (!escaped)
            continue;
        bytes += name.midRef(start, i - start).toUtf8();
        bytes += char(code - escapeBase);
        start = i + 1;
    }
    bytes += name.midRef(start).toUtf8();
    return bytes;
}
