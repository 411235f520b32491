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
// Requests in a row that succeeded: the drive passes count it up and zero it at a failure,
// the loop's pass_end() clamps it and reads is-connected from it.
extern int okCounter;
// 1 while the line is open: the loop sets it at connect and clears it at a connection error;
// the loop reads it to choose between a pass and a reconnect.
extern int serialDeviceIsOpened;
// The fixed pins: run_component makes them; the drive passes and the loop read and write them.
extern hal_main_data_t *hal_mdata;
// The user parameters' pins, one per user group in the loader's order: run_component makes
// them; the read pass and the loop's output reset write them.
extern hal_user_data_t **hal_udata;

#endif
