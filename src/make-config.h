// The texts written for the user: blank configuration, postgui HAL file, PyVCP panel.
#ifndef TORNIX_MAKE_CONFIG_H
#define TORNIX_MAKE_CONFIG_H

#include "config.h"

// Returns -1 when the compiled-in template cannot be read.
int make_blank_config();
void make_postgui_config(const main_config_t &config, const QVector<user_config_t> &userConfig);
void make_pyvcp_config(const QString &panelName, const main_config_t &config,
                       const QVector<user_config_t> &userConfig);

#endif
