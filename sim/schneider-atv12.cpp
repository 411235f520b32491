// Schneider Altivar ATV12 (and ATV320): the DRIVECOM (IEC 61800-7) state machine on CMD, the
// state in ETA, a signed speed reference (drives.md sections 14 and 19.3).
#include "drive-model.h"
#include "model-kit.h"
#include "model.h"

#include <algorithm>
#include <cmath>

static const int ETA = 3201;
static const int RFR = 3202; // output frequency, int16 0.1 Hz
static const int FRH = 3203; // reference before the ramp
static const int LCR = 3204; // current, 0.1 A
static const int ULN = 3207; // mains voltage, 0.1 V
static const int CMD = 8501;
static const int LFR = 8502;  // speed reference, int16 0.1 Hz (listed for the ATV320 only)
static const int LFRD = 8602; // speed reference, int16 rpm
static const int RFRD = 8604; // output speed, int16 rpm
static const int LFT = 7121;  // last fault

// The states as ETA shows them under the mask 0x006F. The fault state is DRIVECOM's (bit 3);
// drives.md does not list it.
static const int SWITCH_ON_DISABLED = 0x0050;
static const int READY_TO_SWITCH_ON = 0x0031;
static const int SWITCHED_ON = 0x0033;
static const int OPERATION_ENABLED = 0x0037;
static const int FAULT = 0x0008;

// LFR's range, -599.0 to 599.0 Hz.
static const int MAX_WORD = 5990;

static const int HALT = 0x0100;
static const int REVERSE = 0x0800;

static int16_t as_int16(double value)
{
    return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(value))));
}

// Operation enabled runs unless halted: bit 11 reverses, as does a negative reference.
static void atv_follow(sim_t &sim)
{
    if (sim.modelState != OPERATION_ENABLED || (sim.modelWord & HALT)) {
        drive_command(sim, 0);
        return;
    }
    const int sign = static_cast<int16_t>(sim.map->tab_registers[LFR]) < 0 ? -1 : 1;
    drive_command(sim, (sim.modelWord & REVERSE ? -1 : 1) * sign);
}

static void set_state(sim_t &sim, int state)
{
    if (state == sim.modelState)
        return;
    sim.modelState = state;
    say("state 0x%04X", state);
}

// The command word: a fault reset on the rising edge of bit 7 (a fault state goes to
// switch-on disabled); else bits 0-3 as DRIVECOM decodes them. A word that the state does not
// allow, enable operation (15) before switched on among them, changes nothing.
static void atv_command(sim_t &sim, uint16_t value)
{
    if (rising_edge(sim, value, 7)) {
        if (sim.tripped)
            set_state(sim, SWITCH_ON_DISABLED);
        fault_reset(sim);
    }
    if (sim.tripped)
        return;
    const int state = sim.modelState;
    if (!(value & 0x0002)) {
        set_state(sim, SWITCH_ON_DISABLED); // disable voltage
    } else if (!(value & 0x0004)) {
        set_state(sim, SWITCH_ON_DISABLED); // quick stop: it passes at once here
    } else if (!(value & 0x0001)) {
        set_state(sim, READY_TO_SWITCH_ON); // shutdown
    } else if (!(value & 0x0008)) {
        if (state != SWITCH_ON_DISABLED)
            set_state(sim, SWITCHED_ON); // switch on, or disable operation
    } else if (state == SWITCHED_ON || state == OPERATION_ENABLED) {
        set_state(sim, OPERATION_ENABLED);
    } else {
        say("command 0x%04X in state 0x%04X: ignored", value, state);
    }
    atv_follow(sim);
}

static bool atv_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    switch (address) {
    case CMD:
        atv_command(sim, value);
        return true;
    case LFR:
    case LFRD: {
        // The rpm reference in the 0.1 Hz of LFR by the configuration's scale.
        const int tenths = address == LFR ? static_cast<int16_t>(value)
                                          : reference_units(sim, static_cast<int16_t>(value));
        const int held = std::max(-MAX_WORD, std::min(MAX_WORD, tenths));
        sim.map->tab_registers[LFR] = static_cast<uint16_t>(static_cast<int16_t>(held));
        model_reference(sim, std::abs(tenths), MAX_WORD);
        atv_follow(sim);
        return true;
    }
    default:
        return false;
    }
}

static void atv_setup(sim_t &sim)
{
    sim.modelState = SWITCH_ON_DISABLED;
    // LFR's sign is taken here, together with bit 11.
    sim.spindle.signedWord = false;
    for (int address : {ETA, RFR, FRH, LCR, ULN, CMD, LFR, LFRD, RFRD, LFT})
        model_answers(sim, TABLE_REGISTERS, address);
    // The line and channel parameters (drives.md section 14): the address as configured, TTO
    // its factory 10 s (in 0.1 s); the codes of the others are not in drives.md.
    model_answers(sim, TABLE_REGISTERS, 6001, static_cast<uint16_t>(sim.config.rs485.slaveAddress));
    model_answers(sim, TABLE_REGISTERS, 6005, 100);
    for (int address : {6003, 6004, 7010, 8401, 8413, 8423})
        model_answers(sim, TABLE_REGISTERS, address);
}

static void atv_update(sim_t &sim)
{
    if (sim.tripped)
        sim.modelState = FAULT;
    uint16_t *reg = sim.map->tab_registers;
    reg[ETA] = static_cast<uint16_t>(sim.modelState);
    const double rpm = sim.spindle.rpm;
    reg[RFR] = static_cast<uint16_t>(as_int16(reference_units(sim, rpm)));
    reg[FRH] = static_cast<uint16_t>(
        as_int16(reference_units(sim, sim.spindle.direction * command_rpm(sim))));
    reg[RFRD] = static_cast<uint16_t>(as_int16(rpm));
    reg[LCR] = spindle_running(sim) ? 25 : 0; // 2.5 A, this program's own figure
    reg[ULN] = 2300;                          // 230.0 V, likewise
    reg[LFT] = static_cast<uint16_t>(sim.tripCode);
}

extern const model_t schneiderAtv12Model = {"schneider-atv12", atv_setup, atv_written, atv_update};
