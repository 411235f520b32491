/*
 * Gives the shared state its storage and idle start values.
 */
#include "globals.h"

QString exeName;
int debugFlag = 0;
int checkFlag = 0;
// Volatile, so the loop rereads what the handler sets.
volatile sig_atomic_t exitFlag = 0;
int okCounter = 0;
int serialDeviceIsOpened = 0;
hal_main_data_t *hal_mdata = nullptr;
hal_user_data_t **hal_udata = nullptr;
