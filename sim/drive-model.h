// The drive: its registers and coils as tornix writes them, the spindle that ramps, the trip
// and the fault reset.
#ifndef TORNIX_SIM_DRIVE_MODEL_H
#define TORNIX_SIM_DRIVE_MODEL_H

#include "sim.h"

// The rpm that the speed word commands, unsigned.
double command_rpm(const sim_t &sim);

// The run command: 1 forward, -1 reverse, 0 stop. A tripped drive takes only the stop.
void drive_command(sim_t &sim, int command);

// The speed word that the master wrote, as the configuration scales it.
void set_speed_word(sim_t &sim, uint16_t word);

// The spindle ramps for the time since its last move; the output speed register follows.
void move_spindle(sim_t &sim);

const char *direction_text(int direction);

// The spindle is commanded to run one way (1, -1) or to stop (0).
void set_direction(sim_t &sim, int direction);

// A fault reset: it clears a trip.
void fault_reset(sim_t &sim);

// A register, or a coil (any value but 0 is TRUE).
void put_value(sim_t &sim, const place_t &place, uint16_t value);

// A 32-bit VALUE in the registers ADDRESS and ADDRESS + 1 of TABLE, in ORDER.
void put_words(sim_t &sim, int table, int address, uint32_t value, word_order_t order);

// The table of the output speed register: input registers with FunctionCode 4.
int output_table(const sim_t &sim);

// The drive trips: the spindle coasts to a stop at once and run commands wait for a reset.
void trip(sim_t &sim, int code);

// The table that a user parameter reads.
int user_table(const user_config_t &user);

// --strict: the addresses that the configuration names, and the --fault-param place.
void name_addresses(sim_t &sim);

// --strict: COUNT addresses of TABLE from ADDRESS on exist; nothing without --strict.
void name_address(sim_t &sim, int table, int address, int count = 1);

// The model's setup, once the addresses are named, and its status as the spindle stands.
void setup_model(sim_t &sim);

// The table that a function code serves, -1 for a function that the drive does not know.
int function_table(int function);

// Every address of [ADDRESS, ADDRESS + COUNT) exists in TABLE.
bool addresses_exist(const sim_t &sim, int table, int address, int count);
// A request for this drive came; with no request for --comm-timeout the spindle stops, as a
// drive's communication-loss guard stops it.
void request_came(sim_t &sim);
void check_comm_timeout(sim_t &sim);

// What the drive did with a request that it carried out, for -v.
void request_done(sim_t &sim, const uint8_t *req, int length, int function, int address, int count);

#endif
