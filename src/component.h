// The HAL component: pins, start-up, control loop and orderly stop.
#ifndef TORNIX_COMPONENT_H
#define TORNIX_COMPONENT_H

#include "config.h"
#include "drive.h"
#include "pins.h"

// The command as at-speed judges it: the speed the drive is asked for, in rpm after the clamp
// (0 with no run pin or rpm-in 0), and its direction (1 forward, -1 reverse, 0 none) as the
// drive is sent it.
struct speed_command_t {
    double rpm;
    int direction;
};
speed_command_t speed_command(const command_t &command, const common_config_t &common,
                              bool coilMode);
// COILMODE above: with both run pins the drive is sent reverse, as by a direction coil; every
// other model (a control word, a direction register, a signed speed word, one coil per action)
// sends forward.
bool both_run_pins_reverse(const control_config_t &control);

// The command pins as one word: equal keys, same commanded speed and same run pins.
uint64_t command_key(const command_t &command, const common_config_t &common);

// The speed read back, by its magnitude, within the threshold (a fraction of the commanded
// speed), a speed commanded and the line up. A NaN anywhere gives false.
bool at_speed(double commanded, double rpmOut, bool isConnected, double threshold);

// At-speed across passes, only from an output speed read in the pass it is judged in
// (FRESHREADING) with the line up. Running: after the direction changed, not before the output
// speed was seen below the band (or, signed, with the new sign), from the pass that sent the
// change on; the first run needs no such proof. Stopped (no direction or no speed): once the
// output speed reads at most STOPPEDRPM in a reading taken after the stop reached the drive
// (STOPDELIVERED, as it stood before the pass read). A run is never at speed while the drive
// is not READY to run it (drive_ready).
struct at_speed_state_t {
    int direction = 0; // the last direction sent, 0 before the first run
    bool awaitingReversal = false;
};
bool at_speed_next(at_speed_state_t &state, const speed_command_t &sent, double rpmOut,
                   bool freshReading, bool isConnected, double threshold, bool signedOut,
                   int stoppedRpm = 0, bool stopDelivered = false, bool ready = true);

// A drive with a start sequence runs the command only once the run word went out after the
// sequence (RUNDELIVERED, as it stood before the pass read), and, with a state word, only
// while the state word read in this pass (STATEREAD) is the running one (STATEMATCHES).
bool drive_ready(const control_config_t &control, bool runDelivered, bool stateRead,
                 bool stateMatches);

// The signed rpm that at-speed holds for when the command is SENT: 0 at a stop, else rpm-in's
// magnitude in the direction the drive is sent.
double at_speed_rpm(const command_t &sent, const common_config_t &common, bool coilMode);

// A value that no read pass has read for this many passes in a row goes to its zero state;
// fewer keep it.
const int stalePasses = 3;

// What the loop sets after its passes. With no request in a row that succeeded the outputs go
// to their zero state; once isConnectedDelay of them came in a row the line is up, and the count
// stops there, so that no number of good requests can make it overflow.
struct pass_end_t {
    bool resetOutputs;
    int okCounter;
    bool isConnected;
};
pass_end_t pass_end(int okCounter, int isConnectedDelay);

// The stop and trace signals are the program's from its first instant, so that a stop that
// comes before the component is ready ends it in order; the modes other than run mode give
// them back their default effect, and a stop that came meanwhile takes it then.
void take_signals();
void release_signals();

// Run mode: 0 after an orderly stop, -1 when start-up failed.
int run_component(const main_config_t &config, const QVector<user_config_t> &userConfig);
// Run mode for several drives on one line, one component per configuration, in their order.
int run_components(const QVector<main_config_t> &configs,
                   const QVector<QVector<user_config_t>> &userConfigs);

#endif
