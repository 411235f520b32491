/*
 * Defines the words that HAL pin names are built from and joins them into full names with dots.
 * user_pin_words decides which pins a parameter has, and user_pin_names only adds the prefix, so a
 * new kind of companion pin belongs in the former.
 */
#include "pins.h"

// Indexed by fixed_pin_index_t, so the rows must keep that order; the compiler does not notice two
// swapped rows. The order of hal_main_data_t is free, since offsetof finds each field by name.
const fixed_pin_t fixedPins[FIXED_PIN_COUNT] = {
    {"rs485", "is-connected", HAL_BIT, HAL_OUT, offsetof(hal_main_data_t, isConnected)},
    {"rs485", "error-count", HAL_S32, HAL_OUT, offsetof(hal_main_data_t, errorCount)},
    {"rs485", "last-error", HAL_S32, HAL_OUT, offsetof(hal_main_data_t, lastError)},
    {"spindle", "rpm-in", HAL_FLOAT, HAL_IN, offsetof(hal_main_data_t, rpmInPin)},
    {"spindle", "rpm-out", HAL_FLOAT, HAL_OUT, offsetof(hal_main_data_t, rpmOutPin)},
    {"spindle", "at-speed", HAL_BIT, HAL_OUT, offsetof(hal_main_data_t, atSpeed)},
    {"control", "fault-reset", HAL_BIT, HAL_IN, offsetof(hal_main_data_t, faultReset)},
    {"control", "run-forward", HAL_BIT, HAL_IN, offsetof(hal_main_data_t, runForward)},
    {"control", "run-reverse", HAL_BIT, HAL_IN, offsetof(hal_main_data_t, runReverse)},
};

// Outside the table, so fixed_pin_names does not list it.
const fixed_pin_t atSpeedRpmPin = {"spindle", "at-speed-rpm", HAL_FLOAT, HAL_OUT,
                                   offsetof(hal_main_data_t, atSpeedRpm)};

const char *const userPinGroup = "parameters";
const char *const notPinSuffix = "-not";

QStringList user_pin_words(const user_config_t &user)
{
    QStringList words{user.pinName};
    if (is_bit_parameter(user))
        words.append(user.pinName + notPinSuffix);
    return words;
}

QStringList fixed_pin_names(const QString &comp)
{
    QStringList names;
    for (const fixed_pin_t &pin : fixedPins)
        names.append(comp + "." + pin.group + "." + pin.word);
    return names;
}

QStringList user_pin_names(const QString &comp, const user_config_t &user)
{
    QStringList names;
    // For component "vfd" and a bit named "ready": vfd.parameters.ready, then
    // vfd.parameters.ready-not.
    for (const QString &word : user_pin_words(user))
        names.append(comp + "." + userPinGroup + "." + word);
    return names;
}

const char *const postguiSignalWords[2] = {"fault-reset-short", "fault-reset-long"};
