// The drive: its registers and coils as tornix writes them, the spindle that ramps, the trip
// and the fault reset.
#include "drive-model.h"
#include "model.h"

#include <algorithm>
#include <cmath>

// The speed word's magnitude, and its sign when it is two's complement.
static int speed_magnitude(const spindle_t &s)
{
    // The word is widened to int before abs, so 0xD120 gives 12000 and 0x8000 gives 32768, which
    // would not fit in 16 signed bits.
    return s.signedWord ? std::abs(static_cast<int>(static_cast<int16_t>(s.speedWord)))
                        : s.speedWord;
}

double command_rpm(const sim_t &sim)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    // The cast makes the whole calculation floating point, so no fraction is lost in the division.
    // A word of 5000 with divider 24 and multiplier 10 commands 12000 rpm.
    return static_cast<double>(speed_magnitude(sim.spindle)) * rpmIn.divider / rpmIn.multiplier;
}

// The spindle turns as commanded; with a signed speed word a run command runs the way of its
// sign.
static void follow_command(sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    int direction = s.command;
    // The sign of the word replaces the direction of the command: a reverse command with a
    // positive word runs forward, and a word of 0 counts as forward. A stop stays a stop whatever
    // the sign.
    if (s.signedWord && direction != 0)
        direction = static_cast<int16_t>(s.speedWord) < 0 ? -1 : 1;
    set_direction(sim, direction);
}

void drive_command(sim_t &sim, int command)
{
    // A tripped drive takes no run command until a fault reset.
    if (sim.tripped && command != 0)
        return;
    // The command is kept apart from the direction it leads to, so that a later speed word with
    // the other sign can turn the spindle without a new run command.
    sim.spindle.command = command;
    follow_command(sim);
}

// The model's status registers and coils follow the spindle.
static void model_update(sim_t &sim)
{
    // Both the model and its update are optional; without them the spindle works on the plain
    // registers and coils alone.
    if (sim.model && sim.model->update)
        sim.model->update(sim);
}

void set_speed_word(sim_t &sim, uint16_t word)
{
    if (word == sim.spindle.speedWord)
        return;
    // Only a change of magnitude is announced here. A signed word going from 0x1770 to 0xE890
    // stays at 6000 counts, so this says nothing, yet follow_command below still turns a running
    // spindle round.
    const double before = command_rpm(sim);
    sim.spindle.speedWord = word;
    if (command_rpm(sim) != before)
        say("command %.0f rpm", command_rpm(sim));
    follow_command(sim);
}

static double target_rpm(const sim_t &sim)
{
    // The rpm from command_rpm has no sign, so the direction supplies it: 12000 rpm in reverse is
    // a target of -12000, and a stop is a target of 0.
    return sim.spindle.direction * command_rpm(sim);
}

// The output speed as tornix scales it back: the magnitude, or with Signed the direction's
// sign in two's complement, held within 16 bits or, with Words=2, within 32.
static uint32_t output_value(const sim_t &sim)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    // This scales the other way from command_rpm, rpm to word, with the output's own factors:
    // 12000 rpm with divider 10 and multiplier 60 gives 2000.
    const double word = std::round(sim.spindle.rpm * rpmOut.divider / rpmOut.multiplier);
    const bool wide = rpmOut.words == 2;
    if (rpmOut.isSigned) {
        const double low = wide ? -2147483648.0 : -32768.0;
        const double high = wide ? 2147483647.0 : 32767.0;
        // The limits are applied before the cast, because converting a double that is out of range
        // to an integer is undefined.
        const int32_t value = static_cast<int32_t>(std::max(low, std::min(high, word)));
        // The narrow case is cut to 16 bits so that the sign does not spill into the high half:
        // -12000 becomes 0xD120 and not 0xFFFFD120.
        return wide ? static_cast<uint32_t>(value) : static_cast<uint16_t>(value);
    }
    // An unsigned register cannot show the direction, so reverse reads the same as forward.
    return static_cast<uint32_t>(std::min(wide ? 4294967295.0 : 65535.0, std::fabs(word)));
}

void put_words(sim_t &sim, int table, int address, uint32_t value, word_order_t order)
{
    const uint16_t high = static_cast<uint16_t>(value >> 16);
    const uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    // For 0x00012345, low first puts 0x2345 at ADDRESS and 0x0001 after it; the other order puts
    // 0x0001 first.
    put_value(sim, {table, address}, order == wordOrderLowFirst ? low : high);
    // At the last address there is no second register, so that half is dropped rather than written
    // past the table.
    if (address < 0xFFFF)
        put_value(sim, {table, address + 1}, order == wordOrderLowFirst ? high : low);
}

int output_table(const sim_t &sim)
{
    return sim.config.rpmOut.functionCode == MODBUS_FC_READ_INPUT_REGISTERS ? TABLE_INPUT_REGISTERS
                                                                            : TABLE_REGISTERS;
}

// The output speed register, and the state word that a StartSequence drive shows: StateValue
// once operation is enabled and its run word runs, else a word that does not match.
static void put_output_word(sim_t &sim)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    if (rpmOut.words == 2)
        put_words(sim, output_table(sim), rpmOut.address, output_value(sim), rpmOut.wordOrder);
    else
        put_value(sim, {output_table(sim), rpmOut.address},
                  static_cast<uint16_t>(output_value(sim)));
    const control_config_t &control = sim.config.control;
    // A state word is shown only for a drive controlled by registers that has both a sequence and
    // a state address.
    if (control.startSequence.isEmpty() || control.stateAddress == valueNotSet ||
        is_coil_control(control))
        return;
    // sequenceStep equals the size only once the last word of the sequence has come. The trip, the
    // stop word and a restart of the sequence all take it out of that state.
    const bool enabled = !sim.tripped && sim.spindle.command != 0 &&
                         sim.spindle.sequenceStep == control.startSequence.size();
    // The exclusive or flips every bit under the mask, so a comparison under a nonzero mask fails.
    // With value 0x27 and mask 0x6F the register shows 0x48.
    const int state = enabled ? control.stateValue : control.stateValue ^ control.stateMask;
    sim.map->tab_registers[control.stateAddress] = static_cast<uint16_t>(state);
}

void move_spindle(sim_t &sim)
{
    spindle_t &s = sim.spindle;
    const timespec t = now();
    // The move covers the time since the last one, so the ramp does not depend on how often this
    // is called. Anything that changes the target or the rate should move the spindle first, or
    // the new setting is applied to time already past.
    const double dt = monotonic_seconds(t) - monotonic_seconds(s.last);
    s.last = t;

    const double target = target_rpm(sim);
    const double step = s.accel * dt;
    // Once the gap is within one step the speed lands exactly on the target, so it never swings
    // around it and the equality test below holds. At 1000 rpm per second and 0.1 s, a step is 100
    // rpm: 11850 goes to 11950 and then to 12000.
    if (s.accel <= 0.0 || std::fabs(target - s.rpm) <= step)
        s.rpm = target;
    else
        s.rpm += target > s.rpm ? step : -step;

    // Each arrival is announced once, not on every move at a steady speed. A target given up
    // before it was reached is not announced.
    if (s.rpm == target && target != s.reported) {
        s.reported = target;
        say("speed reached %.0f rpm", target);
    }
    // The registers are written after the speed has changed, so the master reads the speed of this
    // move; the model comes last and sees both.
    put_output_word(sim);
    model_update(sim);
}

const char *direction_text(int direction)
{
    return direction > 0 ? "forward" : direction < 0 ? "reverse" : "stop";
}

void set_direction(sim_t &sim, int direction)
{
    // A repeated command leaves the direction alone and prints nothing, so "run" lines appear only
    // on a change.
    if (direction == sim.spindle.direction)
        return;
    sim.spindle.direction = direction;
    say("run %s", direction_text(direction));
}

void put_value(sim_t &sim, const place_t &place, uint16_t value)
{
    // This only stores: nothing here reacts to the value as a write by the master does. The
    // address is not checked, so the caller must keep it within the table. A table number not
    // listed is taken as holding registers.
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
    // Brings the clock of the spindle up to the moment of the trip before its state is
    // overwritten.
    move_spindle(sim);
    sim.tripped = true;
    sim.tripCode = code;
    // A negative address means that no fault parameter was chosen.
    if (sim.faultParam.address >= 0)
        put_value(sim, sim.faultParam, static_cast<uint16_t>(code));
    sim.counts[FAULT_TRIP]++;
    say("fault trip %d (count %d)", code, sim.counts[FAULT_TRIP]);
    // The drive falls out of operation: a StartSequence must come again after the reset.
    sim.spindle.command = 0;
    // Without this a later direction word would start the spindle again through follow_run_words
    // after the reset.
    sim.spindle.runWord = false;
    sim.spindle.sequenceStep = 0;
    set_direction(sim, 0);
    // The speed drops to 0 without a ramp. The reported speed is cleared with it, so the next move
    // does not announce that 0 rpm was reached.
    sim.spindle.rpm = 0.0;
    sim.spindle.reported = 0.0;
    // Written at once, so the master sees speed 0 and a state that is not enabled without waiting
    // for the next move.
    put_output_word(sim);
    model_update(sim);
}

void request_came(sim_t &sim)
{
    sim.lastRequest = now();
}

void check_comm_timeout(sim_t &sim)
{
    // A timeout of 0 or less turns the guard off, and a spindle that is commanded to stop has
    // nothing to guard. The direction is tested and not the speed, so a ramp down is not reported
    // as a loss.
    if (sim.commTimeoutMs <= 0 || sim.spindle.direction == 0)
        return;
    const double silent = monotonic_seconds(now()) - monotonic_seconds(sim.lastRequest);
    if (silent * 1000.0 < sim.commTimeoutMs)
        return;
    // Ramps the time up to now towards the old target, before the stop changes it.
    move_spindle(sim);
    sim.commLosses++;
    say("communication lost: no request for %d ms (count %d)", sim.commTimeoutMs, sim.commLosses);
    // Unlike a trip, this leaves the speed alone, so the spindle ramps down to 0 on later moves
    // and no fault reset is needed.
    sim.spindle.command = 0;
    set_direction(sim, 0);
}

void fault_reset(sim_t &sim)
{
    // Resets are counted even when there is no trip to clear, so the count shows how many were
    // asked for.
    sim.spindle.faultResets++;
    say("fault reset %d", sim.spindle.faultResets);
    if (sim.tripped) {
        // Only the trip and its fault parameter are cleared. The trip had set the command to 0, so
        // the spindle stays stopped until it gets a new run command.
        sim.tripped = false;
        if (sim.faultParam.address >= 0)
            put_value(sim, sim.faultParam, 0);
        say("trip cleared");
    }
    model_update(sim);
}

// StartSequence: VALUE is its next word, or its first one again (a restart). Operation is not
// enabled on a word of the sequence, so the spindle stops. False for any other word.
static bool sequence_written(sim_t &sim, uint16_t value)
{
    // The first word is read without a check below, so the sequence must not be empty;
    // control_word_written sees to that.
    const QVector<int> &sequence = sim.config.control.startSequence;
    int &step = sim.spindle.sequenceStep;
    // The size test keeps a finished sequence from reading past its end. With the sequence 6, 7,
    // 15, the words 6 and 7 lead to step 2, another 6 goes back to step 1, and 15 is then refused
    // because 7 is due.
    if (step < sequence.size() && value == sequence[step])
        step++;
    else if (value == sequence[0])
        step = 1;
    else
        return false;
    say("start sequence %d of %d", step, static_cast<int>(sequence.size()));
    sim.spindle.runWord = false;
    drive_command(sim, 0);
    return true;
}

// The run command from the run/stop word and, with DirectionAddress, the direction word.
static void follow_run_words(sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    // The direction word is remembered on its own, so it can come before the run word or while the
    // spindle runs. With no run word in force, it does not start anything.
    drive_command(sim, s.runWord ? (s.reverseWord ? -1 : 1) : 0);
}

// The word at the control register (Address): a StartSequence word, the stop word, a run word
// (ignored until the whole StartSequence has come), or anything else, which changes nothing.
static void control_word_written(sim_t &sim, uint16_t value)
{
    const control_config_t &control = sim.config.control;
    // The sequence sees the word first. A stop word that is also the first word of the sequence
    // therefore counts as step 1 and not as a plain stop; the spindle stops either way.
    if (!control.startSequence.isEmpty() && sequence_written(sim, value))
        return;
    // The stop word first: a file that has no reverse word yet gives it the stop word, and
    // the drive then stops. A stop ends operation: the sequence comes again before a run.
    if (value == control.stopValue) {
        sim.spindle.sequenceStep = 0;
        sim.spindle.runWord = false;
        drive_command(sim, 0);
        return;
    }
    if (value != control.runForwardValue && value != control.runReverseValue)
        return;
    // With no StartSequence the size is 0, so this never holds and run words work at once.
    if (sim.spindle.sequenceStep < control.startSequence.size()) {
        say("run word 0x%04X before the start sequence: ignored", value);
        return;
    }
    if (control.directionAddress != valueNotSet) {
        // With a direction register either run value only means run, and the way round comes from
        // the direction word.
        sim.spindle.runWord = true;
        follow_run_words(sim);
    } else {
        drive_command(sim, value == control.runForwardValue ? 1 : -1);
    }
}

// A register that tornix wrote: the speed word, the control word, the direction word or the
// reset word.
static void register_written(sim_t &sim, int address, uint16_t value)
{
    // A model that returns true has dealt with the write itself, and the common handling is
    // skipped.
    if (sim.model && sim.model->written && sim.model->written(sim, TABLE_REGISTERS, address, value))
        return;
    const control_config_t &control = sim.config.control;
    // No return here: the checks that follow look at the same write, so one address may serve more
    // than one purpose.
    if (address == sim.config.rpmIn.address)
        set_speed_word(sim, value);
    if (is_coil_control(control))
        return;
    // Without a register of its own, the reset value is expected at the control register and
    // handled at the end.
    const bool ownResetRegister = control.faultResetAddress != faultResetNotSet;
    if (ownResetRegister && address == control.faultResetAddress &&
        value == control.faultResetValue)
        fault_reset(sim);
    // Direction words are ignored during a trip. A value that is neither forward nor reverse
    // leaves the direction as it was.
    if (control.directionAddress != valueNotSet && address == control.directionAddress &&
        !sim.tripped) {
        if (value == control.reverseValue)
            sim.spindle.reverseWord = true;
        else if (value == control.forwardValue)
            sim.spindle.reverseWord = false;
        follow_run_words(sim);
    }
    if (address != control.address)
        return;
    // The control word is looked at before the reset, so a word that clears a trip is not also
    // taken as a run word. During a trip only the reset has an effect here.
    if (!sim.tripped)
        control_word_written(sim, value);
    if (!ownResetRegister && value == control.faultResetValue)
        fault_reset(sim);
}

// A coil that tornix wrote: run, direction, one of the action coils (each takes ON only), or
// fault reset.
static void coil_written(sim_t &sim, int address, bool value)
{
    // As for registers, the model may take the write over completely.
    if (sim.model && sim.model->written && sim.model->written(sim, TABLE_COILS, address, value))
        return;
    const control_config_t &control = sim.config.control;
    if (!is_coil_control(control))
        return;
    // Only ON resets. The coil is then put back to OFF in the map, so it works as a push button
    // and reads as released.
    if (address == control.faultResetCoil && value) {
        fault_reset(sim);
        sim.map->tab_bits[address] = 0;
    }
    if (has_action_coils(control)) {
        // Action coils work like buttons: OFF means nothing, so releasing the run coil does not
        // stop the spindle. drive_command refuses the run coils during a trip.
        if (!value)
            return;
        if (address == control.stopCoil)
            drive_command(sim, 0);
        else if (address == control.runForwardCoil)
            drive_command(sim, 1);
        else if (address == control.runReverseCoil)
            drive_command(sim, -1);
        return;
    }
    if (!sim.tripped && (address == control.runCoil || address == control.directionCoil)) {
        // Both coils are read from the map, so a write to either one gives the full command: run
        // ON with direction ON is reverse. The map must therefore hold the written value before
        // this is called.
        const bool run = sim.map->tab_bits[control.runCoil] != 0;
        const bool reverse = sim.map->tab_bits[control.directionCoil] != 0;
        drive_command(sim, run ? (reverse ? -1 : 1) : 0);
    }
}

int user_table(const user_config_t &user)
{
    // An HY drive keeps its PD parameters as registers and its status values as input
    // registers.
    if (user.protocol == protocolHy)
        return user.functionCode == MODBUS_FC_READ_INPUT_REGISTERS ? TABLE_INPUT_REGISTERS
                                                                   : TABLE_REGISTERS;
    // The table follows from the function code that reads the parameter; any code not listed falls
    // to holding registers.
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
    // The empty list stands for no --strict, so callers need not test for it.
    if (sim.exists.isEmpty())
        return;
    for (int i = 0; i < count; i++) {
        // Addresses outside the table are passed over: two from 0xFFFF name 0xFFFF alone.
        if (address + i >= 0 && address + i <= 0xFFFF)
            sim.exists[table][address + i] = true;
    }
}

void name_addresses(sim_t &sim)
{
    const main_config_t &config = sim.config;
    // Filling the list is what turns the strict check on. It has to come first, since name_address
    // does nothing while the list is empty.
    sim.exists.fill(QVector<bool>(0x10000, false), TABLES);
    name_address(sim, TABLE_REGISTERS, config.rpmIn.address);
    name_address(sim, output_table(sim), config.rpmOut.address, config.rpmOut.words);
    const control_config_t &control = config.control;
    // Only the places of the control style in use are named, so a strict drive run by coils does
    // not gain a control register from its configuration.
    if (has_action_coils(control)) {
        name_address(sim, TABLE_COILS, control.runForwardCoil);
        name_address(sim, TABLE_COILS, control.runReverseCoil);
        name_address(sim, TABLE_COILS, control.stopCoil);
    } else if (is_coil_control(control)) {
        name_address(sim, TABLE_COILS, control.runCoil);
        name_address(sim, TABLE_COILS, control.directionCoil);
    } else {
        name_address(sim, TABLE_REGISTERS, control.address);
        if (control.faultResetAddress != faultResetNotSet)
            name_address(sim, TABLE_REGISTERS, control.faultResetAddress);
        if (control.directionAddress != valueNotSet)
            name_address(sim, TABLE_REGISTERS, control.directionAddress);
        if (control.stateAddress != valueNotSet)
            name_address(sim, TABLE_REGISTERS, control.stateAddress);
    }
    if (is_coil_control(control) && control.faultResetCoil != faultResetNotSet)
        name_address(sim, TABLE_COILS, control.faultResetCoil);
    // A parameter of two registers names both, so that one read can fetch the whole value.
    for (const user_config_t &user : sim.users)
        name_address(sim, user_table(user), user.address, user.words);
    if (sim.faultParam.address >= 0)
        name_address(sim, sim.faultParam.table, sim.faultParam.address);
}

void setup_model(sim_t &sim)
{
    // Copied before the model's setup runs, so that the setup finds it in place and can change it.
    sim.spindle.signedWord = sim.config.rpmIn.isSigned != 0;
    if (sim.model && sim.model->setup)
        sim.model->setup(sim);
    // Gives the status registers and coils their first values before any request or move.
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
        // Callers must test for -1 before they use the result as an index into the tables.
        return -1;
    }
}

bool addresses_exist(const sim_t &sim, int table, int address, int count)
{
    if (sim.exists.isEmpty())
        return true;
    for (int i = 0; i < count; i++) {
        // The limit is tested before the lookup, so a range that runs past 0xFFFF is refused
        // without reading outside the list. One unnamed address is enough to refuse the whole
        // range.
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
    // Reads only print, and only when verbose. Writes always go on to the drive, so this call is
    // what makes a stored value take effect.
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
        // For the two single writes COUNT carries the value of the request and not a number of
        // places.
        const uint16_t value = static_cast<uint16_t>(count);
        if (sim.verbose)
            say("write register 0x%04X = 0x%04X (%u)", address, value, value);
        register_written(sim, address, value);
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        // In Modbus 0xFF00 is ON for a single coil.
        const bool value = count == 0xFF00;
        if (sim.verbose)
            say("write coil 0x%04X = %s", address, bool_text(value));
        coil_written(sim, address, value);
        break;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // The data starts at byte 7, after the unit, the function, two bytes each of address and
        // count, and the byte count. Two registers take bytes 7 to 10, so the length must be at
        // least 11; a shorter request is handled as far as its whole words go.
        for (int i = 0; i < count && 7 + 2 * i + 1 < length && address + i <= 0xFFFF; i++) {
            const uint16_t value = word_at(req + 7 + 2 * i);
            if (sim.verbose)
                say("write registers 0x%04X = 0x%04X (%u)", address + i, value, value);
            // The registers take effect one by one in rising address order, so a speed word that
            // lies before the control word is in force when the run word comes.
            register_written(sim, address + i, value);
        }
        break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        for (int i = 0; i < count && 7 + i / 8 < length && address + i <= 0xFFFF; i++) {
            // Coils are packed eight to a byte, lowest bit first: the tenth coil, with i at 9, is
            // bit 1 of byte 8.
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
