// The at-speed rule of the control loop.
#include "component.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

TEST(Component, AtSpeedRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row_t {
        const char *what;
        bool forward, reverse;
        double rpmIn, rpmOut;
        bool connected;
        double threshold;
        bool atSpeed;
    };
    const row_t rows[] = {
        {"5 % below is still at speed", true, false, 1000, 950, true, 0.05, true},
        {"just past 5 % below", true, false, 1000, 949, true, 0.05, false},
        {"5 % above is at speed too", true, false, 1000, 1050, true, 0.05, true},
        {"just past 5 % above", true, false, 1000, 1051, true, 0.05, false},
        {"exactly there", true, false, 1500, 1500, true, 0.0, true},
        {"the command counts by its magnitude", false, true, -1000, 1000, true, 0.05, true},
        {"a signed reading counts by its magnitude", false, true, -1000, -1000, true, 0.05, true},
        {"a signed reading, 5 % below", false, true, -1000, -950, true, 0.05, true},
        {"a signed reading, past 5 % above", false, true, -1000, -1051, true, 0.05, false},
        {"a signed reading in either direction", true, false, 1000, -1000, true, 0.05, true},
        {"both run pins", true, true, 1000, 1000, true, 0.05, true},
        {"no speed commanded", true, false, 0, 0, true, 0.05, false},
        {"no speed commanded, drive turning", true, false, 0, 1000, true, 1.0, false},
        {"no run pin", false, false, 1000, 1000, true, 0.05, false},
        {"not connected", true, false, 1000, 1000, false, 0.05, false},
        {"stopped drive, full threshold", true, false, 1000, 0, true, 1.0, true},
        {"command NaN", true, false, nan, 1000, true, 1.0, false},
        {"reading NaN", true, false, 1000, nan, true, 1.0, false},
        {"threshold NaN", true, false, 1000, 1000, true, nan, false},
        {"command infinite", true, false, inf, 1000, true, 1.0, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(at_speed(r.forward, r.reverse, r.rpmIn, r.rpmOut, r.connected, r.threshold),
                  r.atSpeed);
    }
}

// The bookkeeping after the passes: output reset, the is-connected clamp, at-speed.
TEST(Component, PassEndRule)
{
    struct row_t {
        const char *what;
        int okCounter, isConnectedDelay;
        double rpmOut;
        bool resetOutputs;
        int okCounterAfter;
        bool isConnected, atSpeed;
    };
    const row_t rows[] = {
        {"nothing succeeded", 0, 10, 1000, true, 0, false, false},
        {"nothing succeeded, the read speed no longer counts", 0, 0, 1000, true, 0, true, false},
        {"some in a row, not yet connected", 9, 10, 1000, false, 9, false, false},
        {"just enough in a row", 10, 10, 1000, false, 10, true, true},
        {"more than enough: clamped", 13, 10, 1000, false, 10, true, true},
        {"the largest count: clamped, still connected", INT_MAX, 10, 1000, false, 10, true, true},
        {"the largest count, delay 100", INT_MAX, 100, 1000, false, 100, true, true},
        {"connected, off speed", 12, 10, 500, false, 10, true, false},
        {"delay 1, one success", 1, 1, 1000, false, 1, true, true},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const pass_end_t end =
            pass_end(r.okCounter, r.isConnectedDelay, true, false, 1000.0, r.rpmOut, 0.05);
        EXPECT_EQ(end.resetOutputs, r.resetOutputs);
        EXPECT_EQ(end.okCounter, r.okCounterAfter);
        EXPECT_EQ(end.isConnected, r.isConnected);
        EXPECT_EQ(end.atSpeed, r.atSpeed);
    }
    // A second pass from a clamped count stays connected: the clamp is a fixed point.
    const pass_end_t first = pass_end(INT_MAX, 10, true, false, 1000.0, 1000.0, 0.05);
    const pass_end_t second = pass_end(first.okCounter + 5, 10, true, false, 1000.0, 1000.0, 0.05);
    EXPECT_TRUE(second.isConnected);
    EXPECT_TRUE(second.atSpeed);
    EXPECT_EQ(second.okCounter, 10);
}
