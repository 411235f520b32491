// Process-wide state shared by the modes and the control loop.
#ifndef TORNIX_GLOBALS_H
#define TORNIX_GLOBALS_H

#include <QString>

#include <csignal>

struct hal_main_data_t;
struct hal_user_data_t;

// The program's file name: main sets it from argv[0] (the simulator and the tests set their
// own); every message, the default component name and the traces read it.
extern QString exeName;
// 1 with --debug: main sets it; the drive passes and the loop trace with it, libmodbus gets it.
extern int debugFlag;
// 1 with --check: main sets it; the loader prints what it accepts while it is set.
extern int checkFlag;
// Set by the SIGINT/SIGTERM handler in component.cpp; the control loop ends when it sees it.
extern volatile sig_atomic_t exitFlag;
// Requests in a row that succeeded, for the single-drive passes read_modbus_data and
// write_modbus_data: they count it up and zero it at a failure. The loop keeps one count per
// drive in the drive's record.
extern int okCounter;
// 1 while the line is open: the loop sets it at connect and clears it at a connection error;
// the loop reads it to choose between a pass and a reconnect.
extern int serialDeviceIsOpened;
// The first drive's fixed pins: run_component makes them; the single-drive passes and
// read_command use them.
extern hal_main_data_t *hal_mdata;
// The first drive's user parameter pins, one per user group in the loader's order, for the
// single-drive read pass.
extern hal_user_data_t **hal_udata;

#endif
