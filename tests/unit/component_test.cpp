// The at-speed rule of the control loop.
#include "component.h"

#include <gtest/gtest.h>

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
        {"the reading keeps its sign", false, true, -1000, -1000, true, 0.05, false},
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
