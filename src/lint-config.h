// The configuration file as written, line by line, before QSettings reads it.
#ifndef TORNIX_LINT_CONFIG_H
#define TORNIX_LINT_CONFIG_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A predefined group and the keys that its reader reads.
struct known_group_t {
    QString name;
    QStringList keys;
};

// Looks at TEXT, the bytes of the file FILENAME, as its writer meant it: a line whose first
// non-blank character is '#' or ';' is a comment. Writes a warning on standard error for every
// line that QSettings reads otherwise than it looks (an unknown key, one given twice, a group
// given twice, a value cut at a ';'), and returns -1 after one message for the first line that
// it would read as something else altogether (a Qt type, an escape, a quote that runs on, a
// group that vanishes). User groups read USERKEYS. CLEAN gets TEXT with the comment lines
// emptied and every line end kept, for QSettings.
int lint_config(const QByteArray &text, const QByteArray &fileName,
                const QVector<known_group_t> &predefined, const QStringList &userKeys,
                QByteArray &clean);

#endif
