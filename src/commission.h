// Commissioning: what the line shows before the component runs. Neither writes to the drive.
#ifndef TORNIX_COMMISSION_H
#define TORNIX_COMMISSION_H

#include "config.h"

// One read pass, printed: a line per value, then a count. 0 when every value was read, 1 when
// some read failed, -1 when the line did not open.
int probe_drive(const main_config_t &config, const QVector<user_config_t> &userConfig);

// Where the drive answers on the file's SerialDevice: every unit at the file's rate and format,
// then (unless FILEFORMATONLY) at the usual other ones, until a format finds one. FILENAME is
// named in the advice of which line to change. 0 when a drive answered, 1 when none did, -1
// when the line did not open.
int scan_drive(const QString &fileName, const main_config_t &config, bool fileFormatOnly);

#endif
