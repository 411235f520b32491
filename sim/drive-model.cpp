// The drive: its registers and coils as tornix writes them, the spindle that ramps, the trip
// and the fault reset.
#include "drive-model.h"
#include "model.h"

#include <algorithm>
#include <cmath>

double command_rpm(const sim_t &sim)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    return static_cast<double>(sim.spindle.speedWord) * rpmIn.divider / rpmIn.multiplier;
}

// The model's status registers and coils follow the spindle.
static void model_update(sim_t &sim)
{
    if (sim.model && sim.model->update)
        sim.model->update(sim);
}

void set_speed_word(sim_t &sim, uint16_t word)
{
    if (word == sim.spindle.speedWord)
        return;
    sim.spindle.speedWord = word;
    say("command %.0f rpm", command_rpm(sim));
}

static double target_rpm(const sim_t &sim)
{
    return sim.spindle.direction * command_rpm(sim);
}

// The output speed register as tornix scales it back: the magnitude in 16 bits, or with
// Signed the direction's sign in two's complement.
static uint16_t output_word(const sim_t &sim)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    const double word = std::round(sim.spindle.rpm * rpmOut.divider / rpmOut.multiplier);
    if (rpmOut.isSigned)
        return static_cast<uint16_t>(
            static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, word))));
    return static_cast<uint16_t>(std::min(65535.0, std::fabs(word)));
}

// An input register with FunctionCode 4, else a holding register.
static void put_output_word(sim_t &sim)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    uint16_t *table = rpmOut.functionCode == MODBUS_FC_READ_INPUT_REGISTERS
                          ? sim.map->tab_input_registers
                          : sim.map->tab_registers;
    table[rpmOut.address] = output_word(sim);
}

void move_spindle(sim_t &sim)
{
    spindle_t &s = sim.spindle;
    const timespec t = now();
    const double dt = monotonic_seconds(t) - monotonic_seconds(s.last);
    s.last = t;

    const double target = target_rpm(sim);
    const double step = s.accel * dt;
    if (s.accel <= 0.0 || std::fabs(target - s.rpm) <= step)
        s.rpm = target;
    else
        s.rpm += target > s.rpm ? step : -step;

    if (s.rpm == target && target != s.reported) {
        s.reported = target;
        say("speed reached %.0f rpm", target);
    }
    put_output_word(sim);
    model_update(sim);
}

const char *direction_text(int direction)
{
    return direction > 0 ? "forward" : direction < 0 ? "reverse" : "stop";
}

void set_direction(sim_t &sim, int direction)
{
    if (direction == sim.spindle.direction)
        return;
    sim.spindle.direction = direction;
    say("run %s", direction_text(direction));
}

void put_value(sim_t &sim, const place_t &place, uint16_t value)
{
    switch (place.table) {
    case TABLE_COILS:
        sim.map->tab_bits[place.address] = value != 0;
        break;
    case TABLE_DISCRETE_INPUTS:
        sim.map->tab_input_bits[place.address] = value != 0;
        break;
    case TABLE_INPUT_REGISTERS:
        sim.map->tab_input_registers[place.address] = value;
        break;
    default:
        sim.map->tab_registers[place.address] = value;
        break;
    }
}

void trip(sim_t &sim, int code)
{
    move_spindle(sim);
    sim.tripped = true;
    if (sim.faultParam.address >= 0)
        put_value(sim, sim.faultParam, static_cast<uint16_t>(code));
    sim.counts[FAULT_TRIP]++;
    say("fault trip %d (count %d)", code, sim.counts[FAULT_TRIP]);
    set_direction(sim, 0);
    sim.spindle.rpm = 0.0;
    sim.spindle.reported = 0.0;
    put_output_word(sim);
    model_update(sim);
}

void request_came(sim_t &sim)
{
    sim.lastRequest = now();
}

void check_comm_timeout(sim_t &sim)
{
    if (sim.commTimeoutMs <= 0 || sim.spindle.direction == 0)
        return;
    const double silent = monotonic_seconds(now()) - monotonic_seconds(sim.lastRequest);
    if (silent * 1000.0 < sim.commTimeoutMs)
        return;
    move_spindle(sim);
    sim.commLosses++;
    say("communication lost: no request for %d ms (count %d)", sim.commTimeoutMs, sim.commLosses);
    set_direction(sim, 0);
}

void fault_reset(sim_t &sim)
{
    sim.spindle.faultResets++;
    say("fault reset %d", sim.spindle.faultResets);
    if (sim.tripped) {
        sim.tripped = false;
        if (sim.faultParam.address >= 0)
            put_value(sim, sim.faultParam, 0);
        say("trip cleared");
    }
    model_update(sim);
}

// A register that tornix wrote: the speed word, or the command word.
static void register_written(sim_t &sim, int address, uint16_t value)
{
    if (sim.model && sim.model->written && sim.model->written(sim, TABLE_REGISTERS, address, value))
        return;
    const control_config_t &control = sim.config.control;
    if (address == sim.config.rpmIn.address)
        set_speed_word(sim, value);
    if (is_coil_control(control))
        return;
    const bool ownResetRegister = control.faultResetAddress != faultResetNotSet;
    if (ownResetRegister && address == control.faultResetAddress &&
        value == control.faultResetValue)
        fault_reset(sim);
    if (address != control.address)
        return;
    // The stop word first: a file that has no reverse word yet gives it the stop word, and
    // the drive then stops.
    if (!sim.tripped) {
        if (value == control.stopValue)
            set_direction(sim, 0);
        else if (value == control.runForwardValue)
            set_direction(sim, 1);
        else if (value == control.runReverseValue)
            set_direction(sim, -1);
    }
    if (!ownResetRegister && value == control.faultResetValue)
        fault_reset(sim);
}

// A coil that tornix wrote: run, direction, or fault reset.
static void coil_written(sim_t &sim, int address, bool value)
{
    if (sim.model && sim.model->written && sim.model->written(sim, TABLE_COILS, address, value))
        return;
    const control_config_t &control = sim.config.control;
    if (!is_coil_control(control))
        return;
    if (address == control.faultResetCoil && value) {
        fault_reset(sim);
        sim.map->tab_bits[address] = 0;
    }
    if (!sim.tripped && (address == control.runCoil || address == control.directionCoil)) {
        const bool run = sim.map->tab_bits[control.runCoil] != 0;
        const bool reverse = sim.map->tab_bits[control.directionCoil] != 0;
        set_direction(sim, run ? (reverse ? -1 : 1) : 0);
    }
}

int user_table(const user_config_t &user)
{
    // An HY drive keeps its PD parameters as registers and its status values as input
    // registers.
    if (user.protocol == protocolHy)
        return user.functionCode == MODBUS_FC_READ_INPUT_REGISTERS ? TABLE_INPUT_REGISTERS
                                                                   : TABLE_REGISTERS;
    switch (user.functionCode) {
    case MODBUS_FC_READ_COILS:
        return TABLE_COILS;
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        return TABLE_DISCRETE_INPUTS;
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return TABLE_INPUT_REGISTERS;
    default:
        return TABLE_REGISTERS;
    }
}

void name_address(sim_t &sim, int table, int address, int count)
{
    if (sim.exists.isEmpty())
        return;
    for (int i = 0; i < count; i++) {
        if (address + i >= 0 && address + i <= 0xFFFF)
            sim.exists[table][address + i] = true;
    }
}

void name_addresses(sim_t &sim)
{
    const main_config_t &config = sim.config;
    sim.exists.fill(QVector<bool>(0x10000, false), TABLES);
    name_address(sim, TABLE_REGISTERS, config.rpmIn.address);
    name_address(sim,
                 config.rpmOut.functionCode == MODBUS_FC_READ_INPUT_REGISTERS
                     ? TABLE_INPUT_REGISTERS
                     : TABLE_REGISTERS,
                 config.rpmOut.address);
    const control_config_t &control = config.control;
    if (is_coil_control(control)) {
        name_address(sim, TABLE_COILS, control.runCoil);
        name_address(sim, TABLE_COILS, control.directionCoil);
        if (control.faultResetCoil != faultResetNotSet)
            name_address(sim, TABLE_COILS, control.faultResetCoil);
    } else {
        name_address(sim, TABLE_REGISTERS, control.address);
        if (control.faultResetAddress != faultResetNotSet)
            name_address(sim, TABLE_REGISTERS, control.faultResetAddress);
    }
    for (const user_config_t &user : sim.users)
        name_address(sim, user_table(user), user.address);
    if (sim.faultParam.address >= 0)
        name_address(sim, sim.faultParam.table, sim.faultParam.address);
}

void setup_model(sim_t &sim)
{
    if (sim.model && sim.model->setup)
        sim.model->setup(sim);
    model_update(sim);
}

int function_table(int function)
{
    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        return TABLE_COILS;
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        return TABLE_DISCRETE_INPUTS;
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return TABLE_REGISTERS;
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return TABLE_INPUT_REGISTERS;
    default:
        return -1;
    }
}

bool addresses_exist(const sim_t &sim, int table, int address, int count)
{
    if (sim.exists.isEmpty())
        return true;
    for (int i = 0; i < count; i++) {
        if (address + i > 0xFFFF || !sim.exists[table][address + i])
            return false;
    }
    return true;
}

static const char *bool_text(bool value)
{
    return value ? "TRUE" : "FALSE";
}

void request_done(sim_t &sim, const uint8_t *req, int length, int function, int address, int count)
{
    switch (function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS:
        if (sim.verbose) {
            const uint16_t value = sim.map->tab_registers[address];
            if (count == 1)
                say("read registers 0x%04X -> 0x%04X (%u)", address, value, value);
            else
                say("read registers 0x%04X count %d", address, count);
        }
        break;
    case MODBUS_FC_READ_INPUT_REGISTERS:
        if (sim.verbose) {
            const uint16_t value = sim.map->tab_input_registers[address];
            if (count == 1)
                say("read input registers 0x%04X -> 0x%04X (%u)", address, value, value);
            else
                say("read input registers 0x%04X count %d", address, count);
        }
        break;
    case MODBUS_FC_READ_COILS:
        if (sim.verbose) {
            if (count == 1)
                say("read coils 0x%04X -> %s", address, bool_text(sim.map->tab_bits[address]));
            else
                say("read coils 0x%04X count %d", address, count);
        }
        break;
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        if (sim.verbose) {
            if (count == 1)
                say("read discrete inputs 0x%04X -> %s", address,
                    bool_text(sim.map->tab_input_bits[address]));
            else
                say("read discrete inputs 0x%04X count %d", address, count);
        }
        break;
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        const uint16_t value = static_cast<uint16_t>(count);
        if (sim.verbose)
            say("write register 0x%04X = 0x%04X (%u)", address, value, value);
        register_written(sim, address, value);
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        const bool value = count == 0xFF00;
        if (sim.verbose)
            say("write coil 0x%04X = %s", address, bool_text(value));
        coil_written(sim, address, value);
        break;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        for (int i = 0; i < count && 7 + 2 * i + 1 < length && address + i <= 0xFFFF; i++) {
            const uint16_t value = word_at(req + 7 + 2 * i);
            if (sim.verbose)
                say("write registers 0x%04X = 0x%04X (%u)", address + i, value, value);
            register_written(sim, address + i, value);
        }
        break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        for (int i = 0; i < count && 7 + i / 8 < length && address + i <= 0xFFFF; i++) {
            const bool value = (req[7 + i / 8] >> (i % 8)) & 1;
            if (sim.verbose)
                say("write coils 0x%04X = %s", address + i, bool_text(value));
            coil_written(sim, address + i, value);
        }
        break;
    default:
        if (sim.verbose)
            say("request function 0x%02X", function);
        break;
    }
}
