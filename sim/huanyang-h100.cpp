// Huanyang H100: one coil per action, each written ON, the speed in a holding register and
// the running frequency in an input register (drives.md section 3).
#include "drive-model.h"
#include "model-kit.h"
#include "model.h"

#include <cmath>

static const int RUN_FORWARD = 0x0049;
static const int RUN_REVERSE = 0x004A;
static const int STOP = 0x004B;
static const int SPEED = 0x0201;           // 0.1 Hz
static const int RUNNING_FREQUENCY = 0x00; // input registers 0 and 1: the first, 0.1 Hz
static const int F005_MAX_FREQUENCY = 0x0005;
static const int F011_MIN_FREQUENCY = 0x000B;
static const int F143_POLES = 0x008F;

// The maximum frequency (F005) is not in drives.md: the example spindle's 400 Hz, in the
// speed register's 0.1 Hz.
static const int MAX_WORD = 4000;

// The run coils take ON only; OFF changes nothing. Fault reset and status are not sourced: a
// trip is cleared by the reset command alone.
static bool h100_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table == TABLE_REGISTERS && address == SPEED) {
        model_reference(sim, value, MAX_WORD);
        return true;
    }
    if (table != TABLE_COILS || address < RUN_FORWARD || address > STOP)
        return false;
    if (value)
        drive_command(sim, address == RUN_FORWARD ? 1 : address == RUN_REVERSE ? -1 : 0);
    return true;
}

// F005, F011 and F143 as the limits that FluidNC and grblHAL read: their unit is not in
// drives.md, so they take the speed register's 0.1 Hz, F011 the configuration's MinSpeedRPM by
// its scale, F143 the example spindle's 2 poles.
static void h100_setup(sim_t &sim)
{
    for (int coil = RUN_FORWARD; coil <= STOP; coil++)
        model_answers(sim, TABLE_COILS, coil);
    model_answers(sim, TABLE_REGISTERS, SPEED);
    model_answers_block(sim, TABLE_INPUT_REGISTERS, RUNNING_FREQUENCY, 2);
    model_answers(sim, TABLE_REGISTERS, F005_MAX_FREQUENCY, MAX_WORD);
    model_answers(sim, TABLE_REGISTERS, F011_MIN_FREQUENCY,
                  static_cast<uint16_t>(reference_units(sim, sim.config.common.minSpeedRpm)));
    model_answers(sim, TABLE_REGISTERS, F143_POLES, 2);
}

static void h100_update(sim_t &sim)
{
    sim.map->tab_input_registers[RUNNING_FREQUENCY] =
        static_cast<uint16_t>(std::abs(reference_units(sim, sim.spindle.rpm)));
}

extern const model_t huanyangH100Model = {"huanyang-h100", h100_setup, h100_written, h100_update};
