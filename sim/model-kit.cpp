// What the drive models share: the speed reference held to a drive's maximum, the spindle in a
// model's own units, and the registers that a model answers.
#include "model-kit.h"
#include "drive-model.h"

#include <algorithm>
#include <cmath>

// Gives the drive models their common steps: naming and presetting registers, clamping a speed
// reference, and reading the spindle in each model's terms. The conversions and spindle queries
// only read the shared sim_t; the others change it.
void model_answers(sim_t &sim, int table, int address, uint16_t value)
{
    name_address(sim, table, address);
    put_value(sim, {table, address}, value);
}

void model_answers_block(sim_t &sim, int table, int address, int count)
{
    for (int i = 0; i < count; i++)
        model_answers(sim, table, address + i);
}

void model_reference(sim_t &sim, int word, int max)
{
    const int held = std::max(-max, std::min(max, word));
    // Silent while the speed word already holds the limit, so a master repeating 7000 against 5990
    // is not reported on each write.
    if (held != word && static_cast<uint16_t>(held) != sim.spindle.speedWord)
        say("speed word %d held to %d", word, held);
    set_speed_word(sim, static_cast<uint16_t>(held));
}

int reference_units(const sim_t &sim, double rpm)
{
    const spindle_in_config_t &rpmIn = sim.config.rpmIn;
    return static_cast<int>(std::lround(rpm * rpmIn.multiplier / rpmIn.divider));
}

int output_units(const sim_t &sim, double rpm)
{
    const spindle_out_config_t &rpmOut = sim.config.rpmOut;
    // The ratio is the inverse of reference_units: multiplier 1 and divider 10 turn 1500 rpm into
    // 15000.
    return static_cast<int>(std::lround(rpm * rpmOut.divider / rpmOut.multiplier));
}

bool spindle_running(const sim_t &sim)
{
    return sim.spindle.direction != 0 || sim.spindle.rpm != 0.0;
}

bool spindle_at_speed(const sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    // An exact match, so a spindle still ramping, or coasting after a stop, is not at speed.
    return s.direction != 0 && s.rpm != 0.0 && s.rpm == s.direction * command_rpm(sim);
}

int spindle_direction(const sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    if (s.direction != 0)
        return s.direction;
    return s.rpm > 0.0 ? 1 : s.rpm < 0.0 ? -1 : 0;
}

bool rising_edge(sim_t &sim, uint16_t value, int bit)
{
    const bool rose = (value >> bit & 1) && !(sim.modelWord >> bit & 1);
    // The whole word is stored, so a second call with the same value finds no edge on any bit.
    sim.modelWord = value;
    return rose;
}
