// The HAL pins of the component and their names, for the pins themselves, the loader's name
// check, the generated texts and the traces.
#ifndef TORNIX_PINS_H
#define TORNIX_PINS_H

#include "config.h"

#include <QStringList>

#include <hal.h>

#include <cstddef>

// The nine fixed pins, in HAL shared memory.
struct hal_main_data_t {
    hal_bit_t *isConnected;
    hal_s32_t *errorCount;
    hal_s32_t *lastError;
    hal_bit_t *runForward;
    hal_bit_t *runReverse;
    hal_bit_t *faultReset;
    hal_bit_t *atSpeed;
    hal_float_t *rpmInPin;
    hal_float_t *rpmOutPin;
    // Only with AtSpeedGate: the signed rpm of the command that at-speed holds for.
    hal_float_t *atSpeedRpm;
};

// The pins of one user parameter; only those of its own kind are made.
struct hal_user_data_t {
    hal_u32_t *pinU32;
    hal_s32_t *pinS32;
    hal_float_t *pinFloat;
    hal_bit_t *pinBit;
    hal_bit_t *pinBitNot;
};

// A fixed pin is "<comp>.<group>.<word>"; field is the offset of its pointer in hal_main_data_t.
struct fixed_pin_t {
    const char *group;
    const char *word;
    hal_type_t type;
    hal_pin_dir_t direction;
    size_t field;
};

// The rows of fixedPins, in the order the pins are made.
enum fixed_pin_index_t {
    PIN_IS_CONNECTED,
    PIN_ERROR_COUNT,
    PIN_LAST_ERROR,
    PIN_RPM_IN,
    PIN_RPM_OUT,
    PIN_AT_SPEED,
    PIN_FAULT_RESET,
    PIN_RUN_FORWARD,
    PIN_RUN_REVERSE,
    FIXED_PIN_COUNT
};

extern const fixed_pin_t fixedPins[FIXED_PIN_COUNT];

// The pin a file that gates at-speed in HAL gets beside the fixed ones.
extern const fixed_pin_t atSpeedRpmPin;

// A user parameter's pin is "<comp>.parameters.<PinName>"; a bit has "<PinName>-not" beside it.
extern const char *const userPinGroup;
extern const char *const notPinSuffix;

// The last words of the pins that a user parameter makes, its own first.
QStringList user_pin_words(const user_config_t &user);

// The full HAL names of the fixed pins of component COMP, and of the pins of USER.
QStringList fixed_pin_names(const QString &comp);
QStringList user_pin_names(const QString &comp, const user_config_t &user);

// The postgui file names its fault reset signals "pyvcp-<word>", as it names a user pin's
// "pyvcp-<PinName>": no PinName may be one of these words.
extern const char *const postguiSignalWords[2];

#endif
