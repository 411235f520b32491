// AutomationDirect DURApulse GS2 and GS4: run, direction and fault reset in registers of their
// own beside the speed register, and the monitor block from 0x2100 (drives.md sections 8, 19.2).
#include "drive-model.h"
#include "model-kit.h"
#include "model.h"

#include <algorithm>
#include <cmath>

static const int SPEED = 0x091A;
static const int RUN = 0x091B;       // 0 stop, 1 run
static const int DIRECTION = 0x091C; // 0 forward, 1 reverse
static const int SERIAL_FAULT = 0x091D;
static const int RESET = 0x091E; // 1 resets a trip
static const int JOG = 0x091F;   // GS4 only; the jog is not played
static const int MONITOR = 0x2100;

// The two drives differ in the speed register's unit and the frequency that it reaches.
struct gs_drive_t {
    // The speed word's most: the GS2's maximum frequency is not in drives.md, so it is the
    // example spindle's 400 Hz (4000 in 0.1 Hz); the GS4's P9.26 takes 0 to 600.00 Hz.
    int maxWord;
    // Speed words per 0.1 Hz, the unit of the monitor block (2102H, 2103H), as drives.md gives
    // it for the GS2; the GS4 is taken to share that block (drives.md sources it for the GS3).
    int perTenthHz;
    bool jog;
    // The parameters that gs2_vfd writes at its start: P1.00 the stop method, P1.01 and P1.02
    // the ramp times, P6.05 the over-voltage stall (Px.yy at x * 0x100 + yy, as P9.26 is at
    // 091A). drives.md lists none of them: a fact about that peer, taken and not played.
    bool peerParameters;
};

static const gs_drive_t gs2 = {4000, 1, false, true};
static const gs_drive_t gs4 = {60000, 10, true, false};

static const int peerParameters[] = {0x0100, 0x0101, 0x0102, 0x0605};

static void follow_registers(sim_t &sim)
{
    drive_command(sim, sim.spindle.runWord ? (sim.spindle.reverseWord ? -1 : 1) : 0);
}

static bool gs_written(sim_t &sim, const gs_drive_t &drive, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    switch (address) {
    case SPEED:
        model_reference(sim, value, drive.maxWord);
        return true;
    case RUN:
        // A tripped drive keeps no run word for after its reset.
        if (value <= 1 && !sim.tripped) {
            sim.spindle.runWord = value == 1;
            follow_registers(sim);
        }
        return true;
    case DIRECTION:
        if (value <= 1) {
            sim.spindle.reverseWord = value == 1;
            follow_registers(sim);
        }
        return true;
    case SERIAL_FAULT:
        // The external (serial) fault trips the drive; its code here is this program's own.
        if (value == 1 && !sim.tripped)
            trip(sim, 1);
        return true;
    case RESET:
        if (value == 1)
            fault_reset(sim);
        return true;
    case JOG:
        return drive.jog;
    default:
        for (int parameter : peerParameters) {
            if (drive.peerParameters && address == parameter)
                return true;
        }
        return false;
    }
}

static void gs_setup(sim_t &sim, const gs_drive_t &drive)
{
    for (int address = SPEED; address <= RESET; address++)
        model_answers(sim, TABLE_REGISTERS, address);
    if (drive.jog)
        model_answers(sim, TABLE_REGISTERS, JOG);
    if (drive.peerParameters) {
        for (int parameter : peerParameters)
            model_answers(sim, TABLE_REGISTERS, parameter);
    }
    // Beyond 2107H: 2108H-2109H, a 32-bit value low word first (drives.md 19.5 has it from
    // gs2_vfd, not what it holds), and 210AH-210CH, which gs2_vfd reads in its one request of
    // 13 from 2100H: facts about that peer, held at 0.
    model_answers_block(sim, TABLE_REGISTERS, MONITOR, 13);
}

static uint16_t clamp_word(double value)
{
    return static_cast<uint16_t>(std::max(0.0, std::min(65535.0, std::round(value))));
}

// The monitor block. 2100H and 2101H take the Delta common map's layout (drives.md section 5),
// which drives.md does not state for the GS2: 2100H the fault code, 2101H bits 1-0 the run
// state (11 running, 00 stopped) and bits 4-3 the direction (00 forward, 11 reverse); those
// bit values are unverified. The current and DC bus are this program's own figures.
static void gs_update(sim_t &sim, const gs_drive_t &drive)
{
    uint16_t *reg = sim.map->tab_registers;
    const bool running = spindle_running(sim);
    reg[MONITOR] = static_cast<uint16_t>(sim.tripped ? sim.tripCode : 0);
    reg[MONITOR + 1] =
        static_cast<uint16_t>((running ? 0x0003 : 0) | (spindle_direction(sim) < 0 ? 0x0018 : 0));
    reg[MONITOR + 2] = clamp_word(static_cast<double>(sim.spindle.speedWord) / drive.perTenthHz);
    reg[MONITOR + 3] = clamp_word(
        std::fabs(static_cast<double>(reference_units(sim, sim.spindle.rpm))) / drive.perTenthHz);
    reg[MONITOR + 4] = running ? 25 : 0; // 2.5 A
    reg[MONITOR + 5] = 3110;             // 311.0 V
    reg[MONITOR + 7] = clamp_word(std::fabs(sim.spindle.rpm));
}

static void gs2_setup(sim_t &sim)
{
    gs_setup(sim, gs2);
}

static bool gs2_written(sim_t &sim, int table, int address, uint16_t value)
{
    return gs_written(sim, gs2, table, address, value);
}

static void gs2_update(sim_t &sim)
{
    gs_update(sim, gs2);
}

static void gs4_setup(sim_t &sim)
{
    gs_setup(sim, gs4);
}

static bool gs4_written(sim_t &sim, int table, int address, uint16_t value)
{
    return gs_written(sim, gs4, table, address, value);
}

static void gs4_update(sim_t &sim)
{
    gs_update(sim, gs4);
}

extern const model_t automationdirectGs2Model = {"automationdirect-gs2", gs2_setup, gs2_written,
                                                 gs2_update};
extern const model_t automationdirectGs4Model = {"automationdirect-gs4", gs4_setup, gs4_written,
                                                 gs4_update};
