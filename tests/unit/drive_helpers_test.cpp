// The arithmetic of the drive requests, and the two sleeps.
#include "drive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/time.h>

static rs485_config_t line(int baud, int dataBits, const char *parity, int stopBits, int chars)
{
    rs485_config_t rs485;
    rs485.baudRate = baud;
    rs485.dataBits = dataBits;
    rs485.parity = parity;
    rs485.stopBits = stopBits;
    rs485.protocolDelay = chars;
    return rs485;
}

TEST(DriveHelpers, SilenceIsWholeCharacterTimesOfTheLine)
{
    struct row_t {
        int baud, dataBits;
        const char *parity;
        int stopBits, chars;
        int64_t ns;
    };
    const row_t rows[] = {
        {19200, 8, "N", 1, 4, 2083320},        // 52,083 ns a bit, 10 bits a character
        {9600, 8, "E", 1, 4, 4583304},         // the bit time is truncated first: 104,166 ns
        {9600, 8, "O", 1, 4, 4583304},         // odd parity costs a bit as even does
        {600, 8, "E", 2, 100, 1999999200LL},   // longer than a second
        {19200, 8, "N", 1, 0, 0},              // no silence at all
        {14400, 8, "N", 1, 4, 69444 * 4 * 10}, // a rate that libmodbus does not know
        {115200, 8, "N", 2, 4, 8680 * 4 * 11}, // two stop bits
        {19200, 8, "n", 1, 4, 52083 * 4 * 11}, // only exactly "N" means no parity bit
        {1, 8, "E", 2, 100, 1000000000LL * 100 * 12},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.baud << " " << r.dataBits << r.parity << r.stopBits << " x" << r.chars);
        EXPECT_EQ(silence_ns(line(r.baud, r.dataBits, r.parity, r.stopBits, r.chars)), r.ns);
    }
}

TEST(DriveHelpers, DurationsSplitIntoSecondsAndNanoseconds)
{
    struct row_t {
        int64_t ns;
        time_t sec;
        long nsec;
    };
    const row_t rows[] = {
        {0, 0, 0},
        {2083320, 0, 2083320},
        {999999999, 0, 999999999},
        {1000000000, 1, 0},
        {1999999200, 1, 999999200},
        {2500LL * 1000000, 2, 500000000}, // what delay_ms(2500) sleeps
        {1200000000000LL, 1200, 0},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.ns);
        const timespec ts = ns_to_timespec(r.ns);
        EXPECT_EQ(ts.tv_sec, r.sec);
        EXPECT_EQ(ts.tv_nsec, r.nsec);
    }
}

static int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(DriveHelpers, SleepsLastTheirTime)
{
    int64_t start = now_ns();
    protocol_delay(line(9600, 8, "E", 1, 4));
    EXPECT_GE(now_ns() - start, 4583304);

    start = now_ns();
    delay_ms(30);
    EXPECT_GE(now_ns() - start, 30000000);

    start = now_ns();
    protocol_delay(line(19200, 8, "N", 1, 0));
    delay_ms(0);
    EXPECT_LT(now_ns() - start, 100000000);
}

static void on_alarm(int)
{
}

// A stop request must not wait for the rest of a long loop sleep; the silence before a request
// is the line's rule and sleeps to its end through a signal.
TEST(DriveHelpers, LoopSleepEndsAtASignalTheSilenceDoesNot)
{
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // nanosleep must end even so
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);

    const struct {
        const char *name;
        void (*sleep)();
        int64_t atLeastNs, belowNs;
    } rows[] = {
        {"delay_ms 3000", [] { delay_ms(3000); }, 90000000, 1500000000},
        // 1200 baud 8E2, 50 characters: 833333 ns x 50 x 12 = 499999800 ns.
        {"protocol_delay of 0.5 s", [] { protocol_delay(line(1200, 8, "E", 2, 50)); }, 499999800,
         INT64_MAX},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        itimerval timer;
        memset(&timer, 0, sizeof timer);
        timer.it_value.tv_usec = 100000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        const int64_t start = now_ns();
        r.sleep();
        const int64_t elapsed = now_ns() - start;
        EXPECT_GE(elapsed, r.atLeastNs);
        EXPECT_LT(elapsed, r.belowNs);
    }
    sigaction(SIGALRM, &saved, nullptr);
}

TEST(DriveHelpers, SpeedWordIsTheClampedScaledMagnitude)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row_t {
        double rpm;
        int minRpm, maxRpm, multiplier, divider;
        uint16_t word;
    };
    const row_t rows[] = {
        {1500, 1, 24000, 100, 60, 2500}, // 0x09C4
        {1000, 1, 24000, 1, 3, 333},
        {1000, 1, 24000, 2, 3, 666},      // truncated, not rounded
        {1499.9, 1, 24000, 1, 1, 1499},   // the fraction of rpm-in too
        {-1500, 1, 24000, 100, 60, 2500}, // the sign is the run pins' business
        {0, 300, 24000, 1, 1, 300},       // a stopped spindle gets the minimum
        {0, 300, 24000, 100, 60, 500},    // ... scaled
        {-10, 300, 24000, 1, 1, 300},     // ... also from below zero
        {30000, 1, 24000, 1, 1, 24000},   // above the maximum
        {-30000, 1, 24000, 1, 1, 24000},  //
        {24000, 1, 24000, 10, 1, 65535},  // 240000: not its low 16 bits (43392)
        {65536, 1, 65536, 1, 1, 65535},   // not 0
        {65535, 1, 100000, 1, 1, 65535},  // the largest word itself
        {20000, 1, 2147483647, 2147483647, 1, 65535},
        {300, 300, 300, 1, 1, 300},   // minimum equals maximum
        {nan, 300, 24000, 1, 1, 300}, // no number: the minimum
        {inf, 300, 24000, 1, 1, 24000},
        {-inf, 300, 24000, 1, 1, 24000},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << "rpm " << r.rpm << " in [" << r.minRpm << ", "
                                        << r.maxRpm << "] x" << r.multiplier << "/" << r.divider);
        common_config_t common;
        common.minSpeedRpm = r.minRpm;
        common.maxSpeedRpm = r.maxRpm;
        spindle_in_config_t rpmIn;
        rpmIn.multiplier = r.multiplier;
        rpmIn.divider = r.divider;
        EXPECT_EQ(speed_word(r.rpm, common, rpmIn), r.word);
    }
}

TEST(DriveHelpers, ControlWordPrecedence)
{
    const int F = 0x0001, R = 0x0002, S = 0x0005, X = 0x0007, NOT_SET = faultResetNotSet;
    struct row_t {
        bool forward, reverse, reset;
        int faultResetValue;
        uint16_t word;
    };
    const row_t rows[] = {
        {false, false, false, X, S},         {false, true, false, X, R},
        {true, false, false, X, F},          {true, true, false, X, F}, // forward wins over reverse
        {false, false, true, X, X},          {false, true, true, X, X},
        {true, false, true, X, X},           {true, true, true, X, X},
        {false, false, true, NOT_SET, S}, // a reset that is not configured changes nothing
        {false, true, true, NOT_SET, R},     {true, true, true, NOT_SET, F},
        {true, false, true, 0x0000, 0x0000}, // 0 is a real reset word
        {true, false, true, 0xFFFF, 0xFFFF},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "forward " << r.forward << " reverse " << r.reverse << " reset " << r.reset
                     << " reset value " << r.faultResetValue);
        control_config_t control;
        control.functionCode = 6;
        control.runForwardValue = F;
        control.runReverseValue = R;
        control.stopValue = S;
        control.faultResetValue = r.faultResetValue;
        EXPECT_EQ(control_word(r.forward, r.reverse, r.reset, control), r.word);
    }
}

TEST(DriveHelpers, ScaledRegisterValues)
{
    const int32_t S32_MAX = std::numeric_limits<int32_t>::max();
    const uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();
    struct row_t {
        uint16_t value;
        int multiplier, divider;
        double asFloat;
        int32_t asS32;
        uint32_t asU32;
    };
    const row_t rows[] = {
        {0xFFFF, 1, 1, 65535.0, 65535, 65535}, // never sign-extended
        {1234, 1, 10, 123.4, 123, 123},        // the integers drop the fraction
        {7, 1, 2, 3.5, 3, 3},
        {0, 5, 3, 0.0, 0, 0},
        {1000, 100, 60, 1000.0 * 100 / 60, 1666, 1666},
        {0xFFFF, 32768, 1, 2147450880.0, 2147450880, 2147450880U}, // the largest that fits
        {40000, 65536, 2, 1310720000.0, 1310720000, 1310720000U},  // product past 32 bits
        {0xFFFF, 2147483647, 2147483647, 65535.0, 65535, 65535},
        {0xFFFF, 32769, 1, 2147516415.0, S32_MAX, 2147516415U}, // s32 saturates first
        {0xFFFF, 65537, 1, 4294967295.0, S32_MAX, U32_MAX},     // the largest u32 itself
        {0xFFFF, 65538, 1, 4295032830.0, S32_MAX, U32_MAX},     // then u32 saturates
        {0xFFFF, 2147483647, 1, 65535.0 * 2147483647, S32_MAX, U32_MAX},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " x" << r.multiplier << "/" << r.divider);
        EXPECT_DOUBLE_EQ(scaled_float(r.value, r.multiplier, r.divider), r.asFloat);
        EXPECT_EQ(scaled_s32(r.value, r.multiplier, r.divider), r.asS32);
        EXPECT_EQ(scaled_u32(r.value, r.multiplier, r.divider), r.asU32);
    }
}

// A signed register: the word as two's complement, then the same scale as an unsigned one.
TEST(DriveHelpers, SignedRegisterValues)
{
    const int32_t S32_MIN = std::numeric_limits<int32_t>::min();
    struct row_t {
        uint16_t word;
        bool isSigned;
        int multiplier, divider;
        int32_t value;
        double asFloat;
        int32_t asS32;
    };
    const row_t rows[] = {
        {0xFFFF, true, 1, 1, -1, -1.0, -1},
        {0xFFFF, false, 1, 1, 65535, 65535.0, 65535},
        {0x8000, true, 1, 1, -32768, -32768.0, -32768},
        {0x7FFF, true, 1, 1, 32767, 32767.0, 32767},
        {0x0000, true, 1, 1, 0, 0.0, 0},
        {0xFB2E, true, 1, 10, -1234, -123.4, -123}, // truncated toward zero, not down to -124
        {0xFFF9, true, 1, 2, -7, -3.5, -3},
        {0xC000, true, 375, 256, -16384, -24000.0, -24000},       // a V20 in reverse at 100 %
        {0x8000, true, 65536, 1, -32768, -2147483648.0, S32_MIN}, // the smallest that fits
        {0x8000, true, 65537, 1, -32768, -2147516416.0, S32_MIN}, // saturates
        {0x8000, true, 2147483647, 1, -32768, -32768.0 * 2147483647, S32_MIN},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << r.word << std::dec << (r.isSigned ? " signed" : "") << " x"
                     << r.multiplier << "/" << r.divider);
        const int32_t value = register_value(r.word, r.isSigned);
        EXPECT_EQ(value, r.value);
        EXPECT_DOUBLE_EQ(scaled_float(value, r.multiplier, r.divider), r.asFloat);
        EXPECT_EQ(scaled_s32(value, r.multiplier, r.divider), r.asS32);
    }
}

TEST(DriveHelpers, MaskedBit)
{
    struct row_t {
        uint16_t value;
        int mask;
        bool bit;
    };
    const row_t rows[] = {
        {0x0004, 0x0004, true},  {0x0004, 0xFFFF, true},  {0x0004, 0x0003, false},
        {0x0004, 0x0000, false}, {0xFFFF, 0x0000, false}, {0x8000, 0x8000, true},
        {0x0000, 0xFFFF, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.value << " & " << r.mask);
        EXPECT_EQ(masked_bit(r.value, r.mask), r.bit);
    }
}

TEST(DriveHelpers, ErrorCountStopsAtTheTopOfItsPin)
{
    const int32_t rows[][2] = {
        {0, 1},
        {1, 2},
        {2147483646, 2147483647},
        {2147483647, 2147483647},
    };
    for (const auto &r : rows)
        EXPECT_EQ(error_count_up(r[0]), r[1]) << r[0];
}
