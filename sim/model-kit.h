// What the drive models share: the speed reference held to a drive's maximum, the spindle in a
// model's own units, and the registers that a model answers.
#ifndef TORNIX_SIM_MODEL_KIT_H
#define TORNIX_SIM_MODEL_KIT_H

#include "sim.h"

// A register, input register, coil or discrete input that the model answers (named for
// --strict), with its power-on VALUE.
void model_answers(sim_t &sim, int table, int address, uint16_t value = 0);

// The same for COUNT neighbouring registers from ADDRESS, each 0.
void model_answers_block(sim_t &sim, int table, int address, int count);

// The speed reference that the master wrote, in the units of the speed word ([SpindleRpmIn]'s
// scale), held within -MAX..MAX; a negative WORD is reverse only on a signed reference.
void model_reference(sim_t &sim, int word, int max);

// RPM in the speed word's units, and in the output speed register's ([SpindleRpmOut]'s), with
// its sign, rounded.
int reference_units(const sim_t &sim, double rpm);
int output_units(const sim_t &sim, double rpm);

// The spindle turns or is commanded to; it turns at its commanded speed, not zero.
bool spindle_running(const sim_t &sim);
bool spindle_at_speed(const sim_t &sim);

// The direction that a drive reports: the command's while it runs, else the way the spindle
// still turns (1 forward, -1 reverse, 0 standing).
int spindle_direction(const sim_t &sim);

// The control word's bit BIT went from 0 to 1 with VALUE; the word is kept for the next edge.
bool rising_edge(sim_t &sim, uint16_t value, int bit);

#endif
