// Reading and validating the INI configuration file.
#ifndef TORNIX_LOAD_CONFIG_H
#define TORNIX_LOAD_CONFIG_H

#include "config.h"

#include <QSettings>
#include <QStringList>

// A negative result makes main() and run_line() stop before any drive starts; with a single file,
// --check does nothing beyond this call except flush the output.
int load_config(const QString &fileName, main_config_t &config, QVector<user_config_t> &userConfig);

int hex_to_int(QString text, bool *ok);
// Shares its name with the C library's remove(const char *), which deletes a file; the argument
// types alone choose between them.
void remove(QStringList &list, const QString &name);

int load_common_group(QSettings &settings, common_config_t &common);
int load_rs485_group(QSettings &settings, rs485_config_t &rs485);
int load_ctrl_group(QSettings &settings, control_config_t &control);
int load_rpm_in_group(QSettings &settings, spindle_in_config_t &rpmIn);
int load_rpm_out_group(QSettings &settings, spindle_out_config_t &rpmOut);
int load_user_group(QSettings &settings, const QString &groupName, QVector<user_config_t> &vector);

#endif
