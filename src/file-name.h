// File names as the system holds them: bytes, in whatever encoding they were written.
#ifndef TORNIX_FILE_NAME_H
#define TORNIX_FILE_NAME_H

#include <QByteArray>
#include <QString>

// The name from argv: UTF-8 where its bytes are UTF-8; every other byte is kept as a character
// of its own, so that file_name_bytes gives back the very bytes.
QString file_name_from_bytes(const char *bytes);
// The bytes of a name made by file_name_from_bytes, to open the file and to print its name.
QByteArray file_name_bytes(const QString &name);

#endif
