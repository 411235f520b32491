// The HY drive keeps its PD parameters in the register table (PD number as the address) and
// its status values in the input register table (index as the address), so that --set and
// the user groups find them as they find a Modbus drive's.
#include "hy-drive.h"
#include "drive-model.h"
#include "hy-frame.h"
#include "line.h"

#include <cmath>

// Status indices that the drive computes from its spindle.
static const int statusSetFrequency = 0;
static const int statusOutputFrequency = 1;
static const int statusCurrent = 2;
static const int statusRotation = 3;
static const int statusBusVolts = 4;
static const int statusAcVolts = 5;
static const int statusTemperature = 7;

// CNST, the control status that answers a control byte.
static const int cnstRun = 0x01;
static const int cnstCommandReverse = 0x04;
static const int cnstRunning = 0x08;
static const int cnstRunningReverse = 0x20;
static const int cnstBraking = 0x40;

int hy_request_length(const uint8_t *bytes, int have)
{
    if (have < 3)
        return 0;
    return 3 + bytes[2] + 2;
}

int hy_request_address(const uint8_t *req)
{
    if (req[1] == hyReadParameter || req[1] == hyWriteParameter || req[1] == hyReadStatus)
        return req[3];
    return -1;
}

// PD164's codes for the rates the drive knows.
static int rate_code(int baud)
{
    switch (baud) {
    case 4800:
        return 0;
    case 9600:
        return 1;
    case 19200:
        return 2;
    case 38400:
        return 3;
    }
    return 2;
}

void hy_start(sim_t &sim)
{
    uint16_t *pd = sim.map->tab_registers;
    // Run and frequency from the line; the motor of a 24000 rpm, 400 Hz, 2-pole spindle in
    // the drive's units (0.01 Hz, 0.1 V, 0.1 A).
    pd[1] = 2;
    pd[2] = 2;
    pd[4] = 40000;
    pd[5] = 40000;
    pd[11] = 12000;
    pd[141] = 2200;
    pd[142] = 63;
    pd[143] = 2;
    pd[144] = 3000;
    pd[163] = static_cast<uint16_t>(sim.config.rs485.slaveAddress);
    pd[164] = static_cast<uint16_t>(rate_code(sim.config.rs485.baudRate));
    pd[165] = 3;
    uint16_t *status = sim.map->tab_input_registers;
    status[statusBusVolts] = 3110;
    status[statusAcVolts] = 2200;
    status[statusTemperature] = 35;
}

// Output frequency in 0.01 Hz, as the speed word scales rpm.
static uint16_t output_frequency(const sim_t &sim)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    return static_cast<uint16_t>(std::fmin(
        65535.0, std::round(std::fabs(sim.spindle.rpm) * rpmIn.multiplier / rpmIn.divider)));
}

static uint16_t status_value(const sim_t &sim, int index)
{
    // The configured output index holds the word that tornix's scale reads as rpm.
    if (index == sim.config.rpmOut.address)
        return sim.map->tab_input_registers[index];
    switch (index) {
    case statusSetFrequency:
        return sim.spindle.speedWord;
    case statusOutputFrequency:
        return output_frequency(sim);
    case statusCurrent:
        return sim.spindle.rpm != 0.0 ? 21 : 0;
    case statusRotation:
        return static_cast<uint16_t>(std::fmin(65535.0, std::round(std::fabs(sim.spindle.rpm))));
    }
    return sim.map->tab_input_registers[index];
}

static int control_status(const sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    int cnst = 0;
    if (s.direction != 0)
        cnst |= cnstRun;
    if (s.direction < 0)
        cnst |= cnstCommandReverse;
    if (s.direction != 0 || s.rpm != 0.0)
        cnst |= cnstRunning;
    if (s.rpm < 0.0)
        cnst |= cnstRunningReverse;
    if (s.direction == 0 && s.rpm != 0.0)
        cnst |= cnstBraking;
    return cnst;
}

static void control_written(sim_t &sim, int control)
{
    const control_config_t &c = sim.config.control;
    if (sim.verbose)
        say("write control 0x%02X", control);
    // A tripped drive takes no run command until it is reset; a stop always.
    if (control == c.stopValue)
        set_direction(sim, 0);
    else if (sim.tripped)
        return;
    else if (control == c.runForwardValue)
        set_direction(sim, 1);
    else if (control == c.runReverseValue)
        set_direction(sim, -1);
}

static void frequency_written(sim_t &sim, uint16_t value)
{
    if (sim.verbose)
        say("write frequency 0x%04X (%u)", value, value);
    if (value == sim.spindle.speedWord)
        return;
    sim.spindle.speedWord = value;
    say("command %.0f rpm", command_rpm(sim));
}

static int put_word(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
    return 2;
}

int hy_answer(sim_t &sim, const uint8_t *req, int length, uint8_t *reply)
{
    reply[0] = req[0];
    reply[1] = req[1];
    int n = 3;
    switch (req[1]) {
    case hyReadParameter: {
        const uint16_t value = sim.map->tab_registers[req[3]];
        if (sim.verbose)
            say("read PD%03d -> 0x%04X (%u)", req[3], value, value);
        reply[3] = req[3];
        n = 4 + put_word(reply + 4, value);
        break;
    }
    case hyWriteParameter:
        if (length < 8)
            return 0;
        sim.map->tab_registers[req[3]] = word_at(req + 4);
        if (sim.verbose)
            say("write PD%03d = 0x%04X", req[3], word_at(req + 4));
        for (n = 3; n < 6; n++)
            reply[n] = req[n];
        break;
    case hyWriteControl:
        control_written(sim, req[3]);
        reply[3] = static_cast<uint8_t>(control_status(sim));
        n = 4;
        break;
    case hyReadStatus: {
        const int index = req[3];
        const uint16_t value = index <= hyLastStatus ? status_value(sim, index) : 0;
        if (sim.verbose)
            say("read status %d -> 0x%04X (%u)", index, value, value);
        reply[3] = req[3];
        n = 4 + put_word(reply + 4, value);
        break;
    }
    case hyWriteFrequency:
        if (length < 7)
            return 0;
        frequency_written(sim, word_at(req + 3));
        n = 3 + put_word(reply + 3, word_at(req + 3));
        break;
    default:
        if (sim.verbose)
            say("request function 0x%02X", req[1]);
        return 0;
    }
    reply[2] = static_cast<uint8_t>(n - 3);
    append_crc(reply, n);
    return n + 2;
}
