// The at-speed rule of the control loop, its state across passes, and the pass-end bookkeeping.
#include "component.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <vector>

static const double nan = std::numeric_limits<double>::quiet_NaN();
static const double inf = std::numeric_limits<double>::infinity();

static common_config_t limits()
{
    common_config_t common;
    common.minSpeedRpm = 100;
    common.maxSpeedRpm = 24000;
    return common;
}

TEST(Component, AtSpeedRule)
{
    struct row_t {
        const char *what;
        double commanded, rpmOut;
        bool connected;
        double threshold;
        bool atSpeed;
    };
    const row_t rows[] = {
        {"5 % below is still at speed", 1000, 950, true, 0.05, true},
        {"just past 5 % below", 1000, 949, true, 0.05, false},
        {"5 % above is at speed too", 1000, 1050, true, 0.05, true},
        {"just past 5 % above", 1000, 1051, true, 0.05, false},
        {"exactly there", 1500, 1500, true, 0.0, true},
        {"the reading counts by its magnitude", 1000, -1000, true, 0.05, true},
        {"a signed reading, 5 % below", 1000, -950, true, 0.05, true},
        {"a signed reading, past 5 % above", 1000, -1051, true, 0.05, false},
        {"no speed commanded", 0, 0, true, 0.05, false},
        {"no speed commanded, drive turning", 0, 1000, true, 1.0, false},
        {"not connected", 1000, 1000, false, 0.05, false},
        {"stopped drive, full threshold", 1000, 0, true, 1.0, true},
        {"command NaN", nan, 1000, true, 1.0, false},
        {"reading NaN", 1000, nan, true, 1.0, false},
        {"threshold NaN", 1000, 1000, true, nan, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(at_speed(r.commanded, r.rpmOut, r.connected, r.threshold), r.atSpeed);
    }
}

// The command that at-speed judges: the speed after the clamp, and the direction sent.
TEST(Component, SpeedCommand)
{
    struct row_t {
        const char *what;
        double rpmIn;
        bool forward, reverse, coils;
        double rpm;
        int direction;
    };
    const row_t rows[] = {
        {"forward", 1500, true, false, false, 1500, 1},
        {"reverse from a negative rpm-in", -1500, false, true, false, 1500, -1},
        {"above the maximum: the clamped speed", 30000, true, false, false, 24000, 1},
        {"below the minimum: the clamped speed", 50, false, true, true, 100, -1},
        {"rpm-in 0 commands nothing", 0, true, false, false, 0, 1},
        {"no run pin commands nothing", 1500, false, false, false, 0, 0},
        {"both run pins, control word: forward", 1500, true, true, false, 1500, 1},
        {"both run pins, coils: reverse", 1500, true, true, true, 1500, -1},
        {"NaN commands nothing", nan, true, false, false, 0, 1},
        {"infinite: the maximum", inf, true, false, false, 24000, 1},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const command_t command = {r.rpmIn, r.forward, r.reverse, false};
        const speed_command_t c = speed_command(command, limits(), r.coils);
        EXPECT_EQ(c.rpm, r.rpm);
        EXPECT_EQ(c.direction, r.direction);
    }
}

// Equal keys exactly when the commanded speed and the run pins are the same.
TEST(Component, CommandKey)
{
    const command_t base = {1000, true, false, false};
    struct row_t {
        const char *what;
        command_t other;
        bool same;
    };
    const row_t rows[] = {
        {"the same command", {1000, true, false, false}, true},
        {"the sign of rpm-in", {-1000, true, false, false}, true},
        {"a fault reset", {1000, true, false, true}, true},
        {"another speed", {1001, true, false, false}, false},
        {"reverse instead", {1000, false, true, false}, false},
        {"both run pins", {1000, true, true, false}, false},
        {"stopped", {1000, false, false, false}, false},
        {"rpm-in 0", {0, true, false, false}, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(command_key(r.other, limits()) == command_key(base, limits()), r.same);
    }
    // Two speeds above the maximum command the same.
    EXPECT_EQ(command_key({30000, true, false, false}, limits()),
              command_key({31000, true, false, false}, limits()));
}

// At-speed across passes: each step is one pass's command sent and the speed read in it.
TEST(Component, AtSpeedAcrossPasses)
{
    struct step_t {
        int direction;
        double rpm, rpmOut;
        bool atSpeed;
    };
    struct row_t {
        const char *what;
        bool signedOut;
        std::vector<step_t> steps;
    };
    const row_t rows[] = {
        {"the first run needs no proof", false, {{1, 2000, 2000, true}}},
        {"a speed change: off speed until reached",
         false,
         {{1, 1000, 1000, true},
          {1, 2000, 1000, false},
          {1, 2000, 1500, false},
          {1, 2000, 2000, true}}},
        {"reversal at the same speed: not before the speed was seen below the band",
         false,
         {{1, 2000, 2000, true},
          {-1, 2000, 2000, false},
          {-1, 2000, 1950, false},
          {-1, 2000, 1800, false},
          {-1, 2000, 1200, false},
          {-1, 2000, 2000, true}}},
        {"below the band when the reversal is sent: proof enough",
         false,
         {{1, 2000, 1000, false}, {-1, 2000, 1000, false}, {-1, 2000, 2000, true}}},
        {"instant reversal at the same speed: never proved",
         false,
         {{1, 2000, 2000, true}, {-1, 2000, 2000, false}, {-1, 2000, 2000, false}}},
        {"reversal with a stop between",
         false,
         {{1, 2000, 2000, true},
          {0, 0, 2000, false},
          {-1, 2000, 2000, false},
          {-1, 2000, 2000, false},
          {-1, 2000, 0, false},
          {-1, 2000, 2000, true}}},
        {"signed: the new sign is the proof",
         true,
         {{1, 2000, 2000, true},
          {-1, 2000, 2000, false},
          {-1, 2000, 1990, false},
          {-1, 2000, -1960, true}}},
        {"back again",
         false,
         {{-1, 1000, 1000, true},
          {1, 1000, 1000, false},
          {1, 1000, 0, false},
          {1, 1000, 1000, true},
          {-1, 1000, 1000, false}}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        at_speed_state_t state;
        for (size_t i = 0; i < r.steps.size(); i++) {
            SCOPED_TRACE(i);
            const step_t &s = r.steps[i];
            const speed_command_t sent = {s.rpm, s.direction};
            EXPECT_EQ(at_speed_next(state, sent, s.rpmOut, true, true, 0.05, r.signedOut),
                      s.atSpeed);
        }
    }
    // A reading kept from an earlier pass proves nothing; nor is a line that is down at speed.
    at_speed_state_t state;
    EXPECT_TRUE(at_speed_next(state, {2000, 1}, 2000, true, true, 0.05, false));
    EXPECT_FALSE(at_speed_next(state, {2000, -1}, 2000, true, true, 0.05, false));
    EXPECT_FALSE(at_speed_next(state, {2000, -1}, 0, false, true, 0.05, false));
    EXPECT_FALSE(at_speed_next(state, {2000, -1}, 2000, true, true, 0.05, false));
    EXPECT_FALSE(at_speed_next(state, {2000, -1}, 0, true, false, 0.05, false));
    EXPECT_FALSE(at_speed_next(state, {2000, -1}, 2000, true, false, 0.05, false));
    EXPECT_TRUE(at_speed_next(state, {2000, -1}, 2000, true, true, 0.05, false));
}

// The bookkeeping after the passes: output reset and the is-connected clamp.
TEST(Component, PassEndRule)
{
    struct row_t {
        const char *what;
        int okCounter, isConnectedDelay;
        bool resetOutputs;
        int okCounterAfter;
        bool isConnected;
    };
    const row_t rows[] = {
        {"nothing succeeded", 0, 10, true, 0, false},
        {"nothing succeeded, delay 0", 0, 0, true, 0, true},
        {"some in a row, not yet connected", 9, 10, false, 9, false},
        {"just enough in a row", 10, 10, false, 10, true},
        {"more than enough: clamped", 13, 10, false, 10, true},
        {"the largest count: clamped, still connected", INT_MAX, 10, false, 10, true},
        {"the largest count, delay 100", INT_MAX, 100, false, 100, true},
        {"delay 1, one success", 1, 1, false, 1, true},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const pass_end_t end = pass_end(r.okCounter, r.isConnectedDelay);
        EXPECT_EQ(end.resetOutputs, r.resetOutputs);
        EXPECT_EQ(end.okCounter, r.okCounterAfter);
        EXPECT_EQ(end.isConnected, r.isConnected);
    }
    // A second pass from a clamped count stays connected: the clamp is a fixed point.
    const pass_end_t first = pass_end(INT_MAX, 10);
    const pass_end_t second = pass_end(first.okCounter + 5, 10);
    EXPECT_TRUE(second.isConnected);
    EXPECT_EQ(second.okCounter, 10);
}

// At a stop: at-speed once a reading taken after the stop reached the drive shows the spindle
// at rest; and, running or stopped, only from a reading of the pass it is judged in.
TEST(Component, AtSpeedAtAStopAndOnlyFromAFreshReading)
{
    struct row_t {
        const char *what;
        speed_command_t sent;
        double rpmOut;
        bool fresh, connected, stopDelivered;
        int stoppedRpm;
        bool atSpeed;
    };
    const row_t rows[] = {
        {"stopped and reading 0", {0, 0}, 0, true, true, true, 0, true},
        {"stopped and still turning", {0, 0}, 420, true, true, true, 0, false},
        {"stopped, not connected", {0, 0}, 0, true, false, true, 0, false},
        {"stopped, a reading of an earlier pass", {0, 0}, 0, false, true, true, 0, false},
        {"stopped, the reading taken before the stop went out",
         {0, 0},
         0,
         true,
         true,
         false,
         0,
         false},
        {"a run pin with rpm-in 0 is a stop", {0, 1}, 0, true, true, true, 0, true},
        {"within StoppedRPM", {0, 0}, 30, true, true, true, 30, true},
        {"within StoppedRPM, reversing", {0, 0}, -30, true, true, true, 30, true},
        {"beyond StoppedRPM", {0, 0}, 30.5, true, true, true, 30, false},
        {"no number read", {0, 0}, nan, true, true, true, 30, false},
        {"at speed, read in the pass", {1000, 1}, 1000, true, true, false, 0, true},
        {"at speed, the rpm-out read failed in the pass",
         {1000, 1},
         1000,
         false,
         true,
         false,
         0,
         false},
        {"at speed, not connected", {1000, 1}, 1000, true, false, false, 0, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        at_speed_state_t state;
        EXPECT_EQ(at_speed_next(state, r.sent, r.rpmOut, r.fresh, r.connected, 0.05, true,
                                r.stoppedRpm, r.stopDelivered),
                  r.atSpeed);
    }
}

// The gate's pin: the command at-speed holds for, signed, 0 at a stop.
TEST(Component, AtSpeedRpm)
{
    common_config_t common;
    common.minSpeedRpm = 6000;
    common.maxSpeedRpm = 24000;
    struct row_t {
        command_t command;
        bool coilMode;
        double rpm;
    };
    const row_t rows[] = {
        {{12000, true, false, false}, false, 12000},
        {{-12000, false, true, false}, false, -12000},
        {{12000, false, true, false}, false, -12000},
        // Below the speed limits: the pin is what LinuxCNC commands, not the clamped speed.
        {{1000, true, false, false}, false, 1000},
        {{12000, false, false, false}, false, 0},
        {{0, true, false, false}, false, 0},
        // Both run pins: a control word says forward, the direction coil reverse.
        {{12000, true, true, false}, false, 12000},
        {{12000, true, true, false}, true, -12000},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << r.command.rpm << " " << r.command.runForward
                                        << r.command.runReverse << " coils " << r.coilMode);
        EXPECT_EQ(at_speed_rpm(r.command, common, r.coilMode), r.rpm);
    }
}

// A drive with a start sequence is ready once its run word went out; with a state word, only
// while the state read in this pass is the running one. Without either, always.
TEST(Component, DriveReady)
{
    control_config_t plain, sequence, state;
    sequence.startSequence = {6, 7};
    state.startSequence = {6, 7};
    state.stateAddress = 3201;
    struct row_t {
        const char *what;
        const control_config_t *control;
        bool runDelivered, stateRead, stateMatches, ready;
    };
    const row_t rows[] = {
        {"no sequence", &plain, false, false, false, true},
        {"sequence not through", &sequence, false, false, false, false},
        {"sequence through", &sequence, true, false, false, true},
        {"state word: through, read and right", &state, true, true, true, true},
        {"state word: through, right, but not through", &state, false, true, true, false},
        {"state word: through, read and wrong", &state, true, true, false, false},
        {"state word: through, its read failed in this pass", &state, true, false, true, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(drive_ready(*r.control, r.runDelivered, r.stateRead, r.stateMatches), r.ready);
    }
}

// A drive not ready keeps a run off speed however right the speed reads; a stop does not ask
// for it. The speed seen below the band while not ready still proves a reversal.
TEST(Component, AtSpeedWaitsForTheDriveReady)
{
    struct step_t {
        int direction;
        double rpmOut;
        bool ready, atSpeed;
    };
    const step_t steps[] = {
        {1, 2000, false, false},  {1, 2000, true, true},   {1, 2000, false, false},
        {-1, 2000, false, false}, {-1, 100, false, false}, {-1, 2000, true, true},
        {0, 0, false, true}, // stopped: the stop word went out, the spindle reads 0
    };
    at_speed_state_t state;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        SCOPED_TRACE(i);
        const step_t &s = steps[i];
        const speed_command_t sent = {s.direction != 0 ? 2000.0 : 0.0, s.direction};
        EXPECT_EQ(at_speed_next(state, sent, s.rpmOut, true, true, 0.05, false, 0, true, s.ready),
                  s.atSpeed);
    }
}

// Which models send reverse for both run pins: only the run and direction coils.
TEST(Component, BothRunPinsReverseOnlyWithADirectionCoil)
{
    control_config_t word, direction, coils, actions;
    word.functionCode = 6;
    direction.functionCode = 16;
    direction.directionAddress = 0x2000;
    coils.functionCode = 5;
    actions.functionCode = 15;
    actions.runForwardCoil = 0x49;
    actions.runReverseCoil = 0x4A;
    actions.stopCoil = 0x4B;
    EXPECT_FALSE(both_run_pins_reverse(word));
    EXPECT_FALSE(both_run_pins_reverse(direction));
    EXPECT_TRUE(both_run_pins_reverse(coils));
    EXPECT_FALSE(both_run_pins_reverse(actions));
}
