// ABB ACS355 and ACS580 on the embedded fieldbus, ABB Drives profile: the control word's bits
// on PDU 0 through the state machine, the signed REF1 at PDU 1, the status word at PDU 3
// (drives.md sections 16 and 19.4).
#include "drive-model.h"
#include "model-kit.h"
#include "model.h"

#include <algorithm>
#include <cmath>

static const int CW = 0;
static const int REF1 = 1;
static const int SW = 3;
static const int ACT1 = 4; // listed for the ACS580

// REF1: 20000 is 100 % of REF1 MAX, which the drive does not exceed.
static const int MAX_REF = 20000;

// The states, as the status word's low bits show them. The status bits are the ABB Drives
// profile's, which drives.md does not list (it gives SW's address only): b0 ready to switch
// on, b1 ready to operate, b2 operation enabled, b3 tripped, b4 OFF2 inactive, b5 OFF3
// inactive, b6 switch-on inhibited, b8 at setpoint, b9 remote. Unverified.
static const int SWITCH_ON_INHIBITED = 0x0040;
static const int READY_TO_SWITCH_ON = 0x0001;
static const int READY_TO_OPERATE = 0x0003;
static const int OPERATION_ENABLED = 0x0007;
static const int TRIPPED = 0x0008;

static void set_state(sim_t &sim, int state)
{
    if (state == sim.modelState)
        return;
    sim.modelState = state;
    say("state 0x%04X", state);
}

// The control word: a reset on the rising edge of bit 7; else b1 OFF2 and b2 OFF3 (0 stops and
// inhibits), b0 OFF1 (0: ready to switch on, 1: ready to operate), b3 enable operation. The
// LIM sequence 0x0006, 0x0007, 0x000F and the FULL one 0x0476, 0x0477, 0x047F both end in
// operation enabled, which runs; the ramp bits 4-6 and the remote bit 10 are not played. A run
// word before the sequence changes nothing.
static void abb_command(sim_t &sim, uint16_t value)
{
    if (rising_edge(sim, value, 7)) {
        if (sim.tripped)
            set_state(sim, SWITCH_ON_INHIBITED);
        fault_reset(sim);
    }
    if (sim.tripped)
        return;
    const int state = sim.modelState;
    if (!(value & 0x0002) || !(value & 0x0004)) {
        set_state(sim, SWITCH_ON_INHIBITED);
    } else if (!(value & 0x0001)) {
        set_state(sim, READY_TO_SWITCH_ON);
    } else if (!(value & 0x0008)) {
        if (state != SWITCH_ON_INHIBITED)
            set_state(sim, READY_TO_OPERATE);
    } else if (state == READY_TO_OPERATE || state == OPERATION_ENABLED) {
        set_state(sim, OPERATION_ENABLED);
    } else {
        say("control word 0x%04X in state 0x%04X: ignored", value, state);
    }
    // The direction is REF1's sign.
    drive_command(sim, sim.modelState == OPERATION_ENABLED ? 1 : 0);
}

static bool abb_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    if (address == CW) {
        abb_command(sim, value);
        return true;
    }
    if (address == REF1) {
        model_reference(sim, static_cast<int16_t>(value), MAX_REF);
        return true;
    }
    return false;
}

static void abb_setup(sim_t &sim)
{
    sim.modelState = SWITCH_ON_INHIBITED;
    sim.spindle.signedWord = true;
    for (int address : {CW, REF1, SW})
        model_answers(sim, TABLE_REGISTERS, address);
}

static int16_t as_int16(double value)
{
    return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(value))));
}

static uint16_t status_word(const sim_t &sim)
{
    int sw = sim.tripped ? TRIPPED : sim.modelState;
    if (sim.modelWord & 0x0002)
        sw |= 0x0010;
    if (sim.modelWord & 0x0004)
        sw |= 0x0020;
    if (spindle_at_speed(sim))
        sw |= 0x0100;
    return static_cast<uint16_t>(sw | 0x0200);
}

static void abb_update(sim_t &sim)
{
    if (sim.tripped)
        sim.modelState = TRIPPED;
    sim.map->tab_registers[SW] = status_word(sim);
}

// ACS355: parameter NNMM is register 4NNMM, PDU NNMM - 1. The values at 0101 (speed, signed
// rpm), 0103 (output frequency, 0.1 Hz: in [SpindleRpmOut]'s scale, which a profile reads it
// by), 0104 (current, 0.1 A), 0107 (DC bus, 1 V) and 0401 (last fault).
static const int SPEED_RPM = 100;
static const int OUTPUT_FREQUENCY = 102;
static const int CURRENT = 103;
static const int DC_BUS = 106;
static const int LAST_FAULT = 400;

static void acs355_setup(sim_t &sim)
{
    abb_setup(sim);
    for (int address : {SPEED_RPM, OUTPUT_FREQUENCY, CURRENT, DC_BUS, LAST_FAULT})
        model_answers(sim, TABLE_REGISTERS, address);
    // The set-up parameters that drives.md lists: 9802 = 1 (standard Modbus), 5302 the
    // station, 5303 the rate (in 100 bit/s), 5304 parity (0 = 8N1), 5305 the profile (0 LIM,
    // 2 FULL: FULL when the configuration's sequence sets bit 10); 1001, 1002, 1102, 1103,
    // 1105, 1106, 1607, 3018 and 3019 read 0.
    const control_config_t &control = sim.config.control;
    const bool full = !control.startSequence.isEmpty() && (control.startSequence[0] & 0x0400);
    model_answers(sim, TABLE_REGISTERS, 9801, 1);
    model_answers(sim, TABLE_REGISTERS, 5301, static_cast<uint16_t>(sim.config.rs485.slaveAddress));
    model_answers(sim, TABLE_REGISTERS, 5302,
                  static_cast<uint16_t>(sim.config.rs485.baudRate / 100));
    model_answers(sim, TABLE_REGISTERS, 5303);
    model_answers(sim, TABLE_REGISTERS, 5304, full ? 2 : 0);
    for (int parameter : {1001, 1002, 1102, 1103, 1105, 1106, 1607, 3018, 3019})
        model_answers(sim, TABLE_REGISTERS, parameter - 1);
}

static void acs355_update(sim_t &sim)
{
    abb_update(sim);
    uint16_t *reg = sim.map->tab_registers;
    reg[SPEED_RPM] = static_cast<uint16_t>(as_int16(sim.spindle.rpm));
    reg[OUTPUT_FREQUENCY] =
        static_cast<uint16_t>(std::min(65535, std::abs(output_units(sim, sim.spindle.rpm))));
    reg[CURRENT] = spindle_running(sim) ? 25 : 0; // 2.5 A, this program's own figure
    reg[DC_BUS] = 311;                            // 311 V, likewise
    reg[LAST_FAULT] = static_cast<uint16_t>(sim.tripCode);
}

// ACS580: actual values are 32-bit, low word first (58.34's default), group G index I at
// 420000 + 200 G + 2 I, PDU n - 400001: 01.06 output frequency (int32, 0.01 Hz: in
// [SpindleRpmOut]'s scale) at 20211, 01.11 DC voltage at 20221 (its unit is not in drives.md:
// held at 0). ACT1 at PDU 4 in REF1's units (the ABB Drives profile's, unverified).
static const int FREQUENCY_01_06 = 20211;
static const int DC_VOLTAGE_01_11 = 20221;

static void acs580_setup(sim_t &sim)
{
    abb_setup(sim);
    model_answers(sim, TABLE_REGISTERS, ACT1);
    model_answers_block(sim, TABLE_REGISTERS, FREQUENCY_01_06, 2);
    model_answers_block(sim, TABLE_REGISTERS, DC_VOLTAGE_01_11, 2);
}

static void acs580_update(sim_t &sim)
{
    abb_update(sim);
    const double rpm = sim.spindle.rpm;
    sim.map->tab_registers[ACT1] = static_cast<uint16_t>(as_int16(reference_units(sim, rpm)));
    put_words(sim, TABLE_REGISTERS, FREQUENCY_01_06,
              static_cast<uint32_t>(static_cast<int32_t>(output_units(sim, rpm))),
              wordOrderLowFirst);
}

extern const model_t abbAcs355Model = {"abb-acs355", acs355_setup, abb_written, acs355_update};
extern const model_t abbAcs580Model = {"abb-acs580", acs580_setup, abb_written, acs580_update};
