// Hitachi WJ200 (and Omron MX2): run, direction and reset coils, the 32-bit frequency F001,
// the monitors from 0x1000 and the status coils (drives.md section 7; PDU = number - 1).
#include "drive-model.h"
#include "model-kit.h"
#include "model.h"

#include <algorithm>
#include <cmath>

static const int RUN_COIL = 0x00;       // 1 run, 0 stop
static const int DIRECTION_COIL = 0x01; // 1 reverse
static const int EXTERNAL_TRIP = 0x02;
static const int TRIP_RESET = 0x03;
// The status coils.
static const int RUNNING = 0x0E;
static const int REVERSE = 0x0F;
static const int READY = 0x10;
static const int AT_SPEED = 0x13; // FA1
static const int ALARM = 0x17;
static const int ZERO_SPEED = 0x27;

static const int F001 = 0x0000; // 32-bit, high word first, 0.01 Hz
static const int TRIP_COUNTER = 0x0010;
static const int TRIP_FACTOR = 0x0011;
static const int D001 = 0x1000; // output frequency, 32-bit, high word first, 0.01 Hz
static const int D002_CURRENT = 0x1002;
static const int D003_DIRECTION = 0x1003; // 0 stop, 1 forward, 2 reverse
static const int D018_HEAT_SINK = 0x1018;
static const int D102_DC_BUS = 0x1025;

// F001's range: 0 to 400.00 Hz.
static const int MAX_WORD = 40000;

static void follow_coils(sim_t &sim)
{
    const uint8_t *bits = sim.map->tab_bits;
    drive_command(sim, bits[RUN_COIL] ? (bits[DIRECTION_COIL] ? -1 : 1) : 0);
}

static bool wj200_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table == TABLE_REGISTERS) {
        if (address != F001 && address != F001 + 1)
            return false;
        const uint16_t *reg = sim.map->tab_registers;
        const uint32_t f001 = static_cast<uint32_t>(reg[F001]) << 16 | reg[F001 + 1];
        model_reference(sim, static_cast<int>(std::min<uint32_t>(f001, 0x7FFFFFFF)), MAX_WORD);
        return true;
    }
    switch (address) {
    case RUN_COIL:
    case DIRECTION_COIL:
        // A tripped drive runs again only on a run coil written after the reset.
        if (!sim.tripped)
            follow_coils(sim);
        return true;
    case EXTERNAL_TRIP:
        if (value && !sim.tripped)
            trip(sim, 1); // the code is this program's own
        return true;
    case TRIP_RESET:
        if (value) {
            fault_reset(sim);
            sim.map->tab_bits[TRIP_RESET] = 0;
        }
        return true;
    default:
        // The status coils are the drive's to set.
        return address == RUNNING || address == REVERSE || address == READY ||
               address == AT_SPEED || address == ALARM || address == ZERO_SPEED;
    }
}

static void wj200_setup(sim_t &sim)
{
    for (int coil : {RUN_COIL, DIRECTION_COIL, EXTERNAL_TRIP, TRIP_RESET, RUNNING, REVERSE, READY,
                     AT_SPEED, ALARM, ZERO_SPEED})
        model_answers(sim, TABLE_COILS, coil);
    // wj200_vfd reads its status coils in one request of 11 from 0x0E: those of 0x0E-0x18 that
    // drives.md does not list are a fact about that peer, held at 0.
    model_answers_block(sim, TABLE_COILS, RUNNING, 11);
    model_answers_block(sim, TABLE_REGISTERS, F001, 2);
    model_answers_block(sim, TABLE_REGISTERS, TRIP_COUNTER, 2);
    model_answers_block(sim, TABLE_REGISTERS, D001, 4);
    model_answers(sim, TABLE_REGISTERS, D018_HEAT_SINK);
    model_answers(sim, TABLE_REGISTERS, D102_DC_BUS);
}

// The current, heat sink and DC bus are this program's own figures.
static void wj200_update(sim_t &sim)
{
    uint8_t *bits = sim.map->tab_bits;
    uint16_t *reg = sim.map->tab_registers;
    const bool running = spindle_running(sim);
    const int direction = spindle_direction(sim);
    bits[RUNNING] = running;
    bits[REVERSE] = direction < 0;
    bits[READY] = !sim.tripped;
    bits[AT_SPEED] = spindle_at_speed(sim);
    bits[ALARM] = sim.tripped;
    bits[ZERO_SPEED] = sim.spindle.rpm == 0.0;
    put_words(sim, TABLE_REGISTERS, D001,
              static_cast<uint32_t>(std::abs(reference_units(sim, sim.spindle.rpm))),
              wordOrderHighFirst);
    reg[D002_CURRENT] = running ? 250 : 0; // 2.50 A
    reg[D003_DIRECTION] = static_cast<uint16_t>(direction > 0 ? 1 : direction < 0 ? 2 : 0);
    reg[D018_HEAT_SINK] = 350; // 35.0 degrees
    reg[D102_DC_BUS] = 3110;   // 311.0 V
    // The trips since power-on, and the last one's code.
    reg[TRIP_COUNTER] = static_cast<uint16_t>(sim.counts[FAULT_TRIP]);
    reg[TRIP_FACTOR] = static_cast<uint16_t>(sim.tripCode);
}

extern const model_t hitachiWj200Model = {"hitachi-wj200", wj200_setup, wj200_written,
                                          wj200_update};
