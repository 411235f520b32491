// The text of a PyVCP attribute value that PyVCP reads back as exactly the name given.
#ifndef TORNIX_PYVCP_VALUE_H
#define TORNIX_PYVCP_VALUE_H

#include <QByteArray>
#include <QString>

// PyVCP evaluates an attribute that looks like Python code or a number; such a name is written
// as a string literal. The result is XML-escaped and in UTF-8.
QByteArray pyvcp_value(const QString &name);

#endif
