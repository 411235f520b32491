// Process-wide state shared by the modes and the control loop.
#ifndef TORNIX_GLOBALS_H
#define TORNIX_GLOBALS_H

#include <QString>

#include <csignal>

struct hal_main_data_t;
struct hal_user_data_t;

extern QString exeName;
extern int debugFlag;
extern int checkFlag;
extern volatile sig_atomic_t exitFlag;
extern int okCounter;
extern int serialDeviceIsOpened;
extern hal_main_data_t *hal_mdata;
extern hal_user_data_t **hal_udata;

#endif
