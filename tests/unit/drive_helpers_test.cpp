// The arithmetic of the drive requests, and the two sleeps.
#include "drive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <ostream>
#include <sys/time.h>
#include <vector>

// Feeds tables of inputs and expected results to the functions that compute and order a drive's
// requests; a SCOPED_TRACE in most loops names the row that failed. Small builders such as this
// one, model_config and took_of turn a few arguments into the config and state structs those
// functions take. The later tests look at whole write plans: model_config picks a control model,
// plan_write turns a command and the drive's last known state into requests, and planned flattens
// them for comparison. Most rows stand alone, but the sequence test carries one drive state from
// step to step, so its rows depend on their order.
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

// The expected time is the truncated bit time, times the characters, times the bits in a
// character: a start bit, the data bits, a parity bit unless parity is "N", and the stop bits. For
// 9600 8E1 and 4 characters that is 104166 x 4 x 11 = 4583304; dividing last instead would give
// 4583333 and fail the row.
TEST(DriveHelpers, SilenceIsWholeCharacterTimesOfTheLine)
{
    struct row_t {
        int baud, dataBits;
        const char *parity;
        int stopBits, chars;
        // Needs 64 bits: the last row, 1 baud with 100 characters of 12 bits, is 1,200,000,000,000
        // ns.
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

// The split is quotient and remainder by 1,000,000,000. The rows on both sides of a full second
// matter because nanosleep refuses a tv_nsec of 1,000,000,000 or more, so 1000000000 has to become
// 1 s and 0 ns.
TEST(DriveHelpers, DurationsSplitIntoSecondsAndNanoseconds)
{
    struct row_t {
        int64_t ns;
        time_t sec;
        long nsec;
    };
    // The LL in the 2500 ms row keeps the product out of int, where 2,500,000,000 would overflow.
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

// The monotonic clock does not jump when the wall clock is set, so differences of two readings are
// usable as elapsed time. The cast comes before the multiplication so that the product is formed
// in 64 bits whatever the width of time_t.
static int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The real sleeps are checked from below, because the scheduler may wake a thread late but the
// sleep must not end early. The one upper limit is for the sleeps of zero length.
TEST(DriveHelpers, SleepsLastTheirTime)
{
    int64_t start = now_ns();
    // The same line as a row of the silence test, so the lower limit is that row's 4583304 ns.
    protocol_delay(line(9600, 8, "E", 1, 4));
    EXPECT_GE(now_ns() - start, 4583304);

    start = now_ns();
    delay_ms(30);
    EXPECT_GE(now_ns() - start, 30000000);

    // No silence and a delay of 0 must both return at once. They share one limit of 100 ms, wide
    // enough for a busy machine.
    start = now_ns();
    protocol_delay(line(19200, 8, "N", 1, 0));
    delay_ms(0);
    EXPECT_LT(now_ns() - start, 100000000);
}

// Has nothing to do but must be installed: the default action of SIGALRM ends the process, and an
// ignored signal would not interrupt a sleep. A handler that returns is what makes nanosleep come
// back early with EINTR.
static void on_alarm(int)
{
}

// A stop request must not wait for the rest of a long loop sleep; the silence before a request
// is the line's rule and sleeps to its end through a signal.
TEST(DriveHelpers, LoopSleepEndsAtASignalTheSilenceDoesNot)
{
    // The previous SIGALRM action is kept in saved and put back at the end, so later tests in the
    // same process do not inherit the empty handler.
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // nanosleep must end even so
    // Fatal on failure, since without the handler the first alarm would kill the test program.
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);

    // Both sleeps are longer than the 100 ms until the alarm. The interrupted one must end between
    // 90 ms and 1.5 s, well short of its 3 s; the other must last its full 499999800 ns, and
    // INT64_MAX leaves it without a real upper limit. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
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
        // Zeroing also clears it_interval, which makes the timer fire once instead of repeating.
        memset(&timer, 0, sizeof timer);
        timer.it_value.tv_usec = 100000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        // Read after the timer is armed, so the alarm can come slightly less than 100 ms after
        // this point. That is why the lower limit for delay_ms is 90 ms and not 100.
        const int64_t start = now_ns();
        r.sleep();
        const int64_t elapsed = now_ns() - start;
        EXPECT_GE(elapsed, r.atLeastNs);
        EXPECT_LT(elapsed, r.belowNs);
    }
    // No alarm is pending here: each sleep has either been ended by its signal or outlasted it, so
    // restoring the old action cannot expose the process to a late SIGALRM.
    sigaction(SIGALRM, &saved, nullptr);
}

// The order of steps decides the results: magnitude, clamp to minimum and maximum, scale,
// truncate, then hold at 65535. For -1500 the sign goes first, so the clamp sees 1500 and the word
// is 1500 x 100 / 60 = 2500; clamping first would have raised it to the minimum of 1. For 0 with a
// minimum of 300, the clamp comes before the scale and gives 300 x 100 / 60 = 500.
TEST(DriveHelpers, SpeedWordIsTheClampedScaledMagnitude)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row_t {
        double rpm;
        int minRpm, maxRpm, multiplier, divider;
        // The largest row scales 20000 by 2147483647, far past 32 bits, so the limit to 65535 has
        // to be applied before the value is narrowed to this type.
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

// A configured reset word wins over the run pins, then forward, then reverse, and with none of
// them set the stop word is left. With forward, reverse and reset all true the result is X, but F
// when the reset value is faultResetNotSet.
TEST(DriveHelpers, ControlWordPrecedence)
{
    const int F = 0x0001, R = 0x0002, S = 0x0005, X = 0x0007, NOT_SET = faultResetNotSet;
    struct row_t {
        bool forward, reverse, reset;
        // Wider than a register because 0x0000 and 0xFFFF both count as real reset words, so the
        // marker for "not set" has to differ from either and cannot be tested as zero.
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

// One register value is scaled three ways: exactly as a double, and truncated and saturated for
// the two integer types. The multiplication comes before the division: 1000 x 100 / 60 gives 1666,
// while dividing first in integers would give 1600.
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
    // The limits are pinned from both sides. 65535 x 32768 = 2147450880 still fits an s32 and
    // 65535 x 32769 = 2147516415 does not; 65535 x 65537 = 4294967295 is exactly the top of a u32
    // and one step more saturates. The row with 2147483647 as both multiplier and divider shows
    // that the intermediate product must not be cut to 32 bits.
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
        // Holds the word after the sign is decided and before any scaling. It is wider than 16
        // bits so that -32768 and 65535 both fit.
        int32_t value;
        double asFloat;
        int32_t asS32;
    };
    // 0xFB2E is 64302, and 64302 - 65536 = -1234. 0xC000 is -16384, and -16384 x 375 / 256 =
    // -24000. The last three rows straddle the bottom of an s32: -32768 x 65536 lands exactly on
    // it, and a larger multiplier is held there while the float keeps the full value.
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
        // The sign is applied here once, and the result goes into the same scaling functions that
        // take plain unsigned words in the test before.
        const int32_t value = register_value(r.word, r.isSigned);
        EXPECT_EQ(value, r.value);
        EXPECT_DOUBLE_EQ(scaled_float(value, r.multiplier, r.divider), r.asFloat);
        EXPECT_EQ(scaled_s32(value, r.multiplier, r.divider), r.asS32);
    }
}

// True when at least one bit of the mask is set in the value, not when all are: 0x0004 under
// 0xFFFF is true. A mask of 0 selects nothing and gives false even for 0xFFFF.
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

// The count holds at 2147483647 instead of wrapping; one more increment of a signed 32-bit integer
// would be undefined behaviour and could show up as a negative count.
TEST(DriveHelpers, ErrorCountStopsAtTheTopOfItsPin)
{
    // Pairs of the count before and after one error.
    const int32_t rows[][2] = {
        {0, 1},
        {1, 2},
        {2147483646, 2147483647},
        {2147483647, 2147483647},
    };
    for (const auto &r : rows)
        EXPECT_EQ(error_count_up(r[0]), r[1]) << r[0];
}

// The signed speed word: the magnitude as speed_word scales it, negative for reverse, within
// 16-bit two's complement.
TEST(DriveHelpers, SignedSpeedWord)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row_t {
        double rpm;
        bool reverse;
        int minRpm, maxRpm, multiplier, divider;
        int32_t value;
    };
    // The fraction of rpm has to survive until after the scale: 16383.5 x 2 is 32767, where
    // truncating first would give 32766. The range is lopsided, so the sign is needed to pick the
    // limit: 16384 x 2 = 32768 is held at 32767 going forward but is exactly reachable as -32768
    // in reverse. Unheld, 40000 would read back as 40000 - 65536 = -25536.
    const row_t rows[] = {
        {1500, false, 0, 24000, 100, 60, 2500},
        {1500, true, 0, 24000, 100, 60, -2500},
        {-1500, true, 0, 24000, 100, 60, -2500}, // the sign of rpm-in is the run pins' business
        {-1500, false, 0, 24000, 100, 60, 2500},
        {1000, true, 0, 24000, 2, 3, -666}, // truncated toward zero
        {0, true, 300, 24000, 1, 1, -300},  // a stopped spindle gets the minimum, reverse too
        {0, false, 0, 24000, 1, 1, 0},
        {20000, false, 1, 24000, 2, 1, 32767}, // 40000: held, not wrapped to a negative word
        {20000, true, 1, 24000, 2, 1, -32768},
        {16383.5, false, 1, 24000, 2, 1, 32767}, // exactly the largest
        {16384, true, 1, 24000, 2, 1, -32768},   // exactly the smallest
        {16383, true, 1, 24000, 2, 1, -32766},
        {nan, true, 300, 24000, 1, 1, -300},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << "rpm " << r.rpm << (r.reverse ? " reverse" : "") << " x"
                                        << r.multiplier << "/" << r.divider);
        common_config_t common;
        common.minSpeedRpm = r.minRpm;
        common.maxSpeedRpm = r.maxRpm;
        spindle_in_config_t rpmIn;
        rpmIn.multiplier = r.multiplier;
        rpmIn.divider = r.divider;
        rpmIn.isSigned = 1;
        EXPECT_EQ(signed_speed_word(r.rpm, r.reverse, common, rpmIn), r.value);
    }

    // The speed request's value: signed only when the file says so, negative only for reverse
    // without forward.
    main_config_t config;
    // With a maximum above 1500 and a scale of 1/1 the magnitude stays 1500, so the rows below
    // differ in nothing but the sign.
    config.common.maxSpeedRpm = 24000;
    config.rpmIn.multiplier = 1;
    config.rpmIn.divider = 1;
    // A signed stop, with neither run pin set, still yields +1500. The write plan has to allow for
    // this when it stops a drive that may be running in reverse.
    const struct {
        bool isSigned, forward, reverse;
        int32_t value;
    } commands[] = {
        {false, false, true, 1500}, {true, false, true, -1500}, {true, true, true, 1500},
        {true, true, false, 1500},  {true, false, false, 1500},
    };
    for (const auto &c : commands) {
        SCOPED_TRACE(testing::Message()
                     << "signed " << c.isSigned << " run " << c.forward << c.reverse);
        config.rpmIn.isSigned = c.isSigned;
        EXPECT_EQ(command_speed_value({1500, c.forward, c.reverse, false}, config), c.value);
    }
}

// Two registers as one 32-bit value: the word order, the sign of the whole, and the scale into
// each pin type (u32 never sign-extended, both integers saturating).
TEST(DriveHelpers, ThirtyTwoBitValues)
{
    const int32_t S32_MAX = std::numeric_limits<int32_t>::max();
    const int32_t S32_MIN = std::numeric_limits<int32_t>::min();
    const uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();
    struct row_t {
        uint16_t first, second; // the registers at Address and Address+1
        word_order_t order;
        bool isSigned;
        int multiplier, divider;
        uint32_t raw;
        // 64 bits, because an unsigned pair reaches 4294967295 and a signed one goes down to
        // -2147483648; no 32-bit type holds both.
        int64_t value;
        double asFloat;
        int32_t asS32;
        uint32_t asU32;
    };
    // In the high-first order 0x0001, 0x86A0 is 1 x 65536 + 34464 = 100000. The sign comes from
    // bit 31 of the joined value and not from a single register: in the last row 0x8000 is the low
    // half, so the value is +32768 although the entry is signed.
    const row_t rows[] = {
        {0x0001, 0x86A0, wordOrderHighFirst, false, 1, 1, 0x000186A0, 100000, 100000, 100000,
         100000},
        {0x86A0, 0x0001, wordOrderLowFirst, false, 1, 1, 0x000186A0, 100000, 100000, 100000,
         100000},
        // The same words the other way: another value, so the order is no guess.
        {0x86A0, 0x0001, wordOrderHighFirst, false, 1, 1, 0x86A00001, 0x86A00001, 2258632705.0,
         S32_MAX, 2258632705U},
        {0xFFFF, 0xFFFE, wordOrderHighFirst, true, 1, 1, 0xFFFFFFFE, -2, -2.0, -2, 4294967294U},
        {0xFFFE, 0xFFFF, wordOrderLowFirst, true, 1, 1, 0xFFFFFFFE, -2, -2.0, -2, 4294967294U},
        {0xFFFF, 0xFFFE, wordOrderHighFirst, false, 1, 1, 0xFFFFFFFE, 4294967294LL, 4294967294.0,
         S32_MAX, 4294967294U},
        {0x8000, 0x0000, wordOrderHighFirst, true, 1, 1, 0x80000000, S32_MIN, -2147483648.0,
         S32_MIN, 2147483648U},
        {0x7FFF, 0xFFFF, wordOrderHighFirst, true, 1, 1, 0x7FFFFFFF, S32_MAX, 2147483647.0, S32_MAX,
         2147483647U},
        {0xFFFF, 0xFB2E, wordOrderHighFirst, true, 1, 10, 0xFFFFFB2E, -1234, -123.4, -123,
         429496606U},
        // Past 2^24 a float pin still holds the whole value: it is a double.
        {0x0100, 0x0001, wordOrderHighFirst, false, 1, 1, 0x01000001, 16777217, 16777217.0,
         16777217, 16777217U},
        {0xFFFF, 0xFFFF, wordOrderHighFirst, false, 2147483647, 1, U32_MAX, U32_MAX,
         4294967295.0 * 2147483647, S32_MAX, U32_MAX},
        {0x8000, 0x0000, wordOrderLowFirst, true, 3, 1, 0x00008000, 32768, 98304.0, 98304, 98304U},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << r.first << " " << r.second << std::dec
                     << (r.order == wordOrderLowFirst ? " low first" : " high first")
                     << (r.isSigned ? " signed" : "") << " x" << r.multiplier << "/" << r.divider);
        const uint16_t words[2] = {r.first, r.second};
        // The words go in by address, first register first; the order argument alone decides which
        // becomes the high half. From here on the value is a plain 32-bit number and both outputs
        // below start from it.
        const uint32_t raw = register_pair(words, r.order);
        EXPECT_EQ(raw, r.raw);
        // The 2 is the number of registers; it makes the sign bit 31 instead of bit 15.
        EXPECT_EQ(raw_value(raw, 2, r.isSigned), r.value);

        user_config_t user;
        user.functionCode = 3;
        user.multiplier = r.multiplier;
        user.divider = r.divider;
        user.isSigned = r.isSigned;
        user.words = 2;
        user.wordOrder = r.order;
        // The same raw value is converted once per pin type, and the member read from the result
        // must be the one the pin type selects: f, s or u.
        user.pinType = pinTypeFloat;
        EXPECT_DOUBLE_EQ(user_value(raw, user).f, r.asFloat);
        user.pinType = pinTypeS32;
        EXPECT_EQ(user_value(raw, user).s, r.asS32);
        // A u32 pin takes the raw bits even when the entry is signed. 0xFFFFFB2E at 1/10 is -123
        // on the s32 pin, but here 4294966062 / 10 = 429496606.
        user.pinType = pinTypeU32;
        EXPECT_EQ(user_value(raw, user).u, r.asU32);

        spindle_out_config_t rpmOut;
        rpmOut.multiplier = r.multiplier;
        rpmOut.divider = r.divider;
        rpmOut.isSigned = r.isSigned;
        rpmOut.words = 2;
        rpmOut.wordOrder = r.order;
        // The spindle feedback must agree with a user float pin of the same settings, so both are
        // held against the same expected number.
        EXPECT_DOUBLE_EQ(rpm_out_value(raw, rpmOut), r.asFloat);
    }
    // One word stays a 16-bit register whatever lies above it.
    EXPECT_EQ(raw_value(0x1234FFFF, 1, true), -1);
    // The upper 0x1234 is dropped before the sign is looked at, leaving 0xFFFF: -1 when signed and
    // 65535 when not.
    EXPECT_EQ(raw_value(0x1234FFFF, 1, false), 65535);
}

// The configurations of the control models the write plans are checked with; the speed word
// is the rpm itself.
enum model_t { WORD, DIRECTION, SEQUENCE, SEQUENCE_DIRECTION, COILS, ACTION_COILS, HY };

// Starts from a default config and sets what a model needs. Fields left alone keep their defaults,
// and this is how a plan tells that a model has no direction register, coil or start sequence of
// its own.
static main_config_t model_config(model_t model)
{
    main_config_t config;
    config.common.maxSpeedRpm = 24000;
    // Function code, register address, multiplier and divider. The scale of 1/1 makes the expected
    // speed word equal to the commanded rpm.
    config.rpmIn = {6, 0x1000, 1, 1};
    control_config_t &c = config.control;
    c.functionCode = 6;
    c.address = 0x3000;
    c.runForwardValue = 0x0001;
    c.runReverseValue = 0x0002;
    c.stopValue = 0x0005;
    switch (model) {
    case WORD:
        break;
    case DIRECTION: // as a GS2: run 1 in both directions, stop 0, reset in a register of its own
        c.runReverseValue = 0x0001;
        c.stopValue = 0x0000;
        c.directionAddress = 0x3001;
        c.faultResetAddress = 0x3002;
        c.faultResetValue = 0x0007;
        break;
    // Has to stand directly above SEQUENCE: it adds the direction register and then shares the
    // start words and run words below.
    case SEQUENCE_DIRECTION:
        c.directionAddress = 0x3001;
        // fall through
    case SEQUENCE: // as an ATV: 6, 7, then the run word; the reset in the control word
        c.startSequence = {0x0006, 0x0007};
        c.runForwardValue = 0x000F;
        c.runReverseValue = 0x080F;
        c.stopValue = 0x0000;
        c.faultResetValue = 0x0080;
        break;
    // State coils: the run coil is written 1 to run and 0 to stop, and the direction coil carries
    // reverse. The register values set above do not appear in this model's plans.
    case COILS:
        c.functionCode = 5;
        c.runCoil = 0x0010;
        c.directionCoil = 0x0011;
        c.faultResetCoil = 0x0012;
        break;
    // Here a command is a coil of its own that is written 1, the stop included, so stopping writes
    // 1 to 0x004B instead of clearing the forward or reverse coil.
    case ACTION_COILS: // as an H100
        c.functionCode = 15;
        c.runForwardCoil = 0x0049;
        c.runReverseCoil = 0x004A;
        c.stopCoil = 0x004B;
        c.faultResetCoil = 0x004C;
        break;
    // The protocol has its own request kinds, so the plans for this model show function 0 and
    // address 0, and the three values are control bytes. A reset is not planned even when the
    // command asks for it.
    case HY:
        config.rs485.protocol = protocolHy;
        c.functionCode = 0;
        c.runForwardValue = 0x01;
        c.runReverseValue = 0x11;
        c.stopValue = 0x08;
        break;
    }
    return config;
}

// A planned request as the line sees it.
struct planned_t {
    write_kind_t kind;
    // For signed speed the value is kept as the negative number, not as its 16-bit pattern, so
    // -1500 is compared as -1500.
    int function, address, value;
};

// EXPECT_EQ needs this for single requests and, through std::vector's own comparison, for whole
// plans, where length and order count too.
static bool operator==(const planned_t &a, const planned_t &b)
{
    return a.kind == b.kind && a.function == b.function && a.address == b.address &&
           a.value == b.value;
}

// Found by GoogleTest when a comparison fails; without it the message would show raw bytes. The
// stream is set back to decimal after the address so that the value and whatever is printed next
// are not in hex.
static std::ostream &operator<<(std::ostream &out, const planned_t &p)
{
    return out << "{kind " << p.kind << ", fc " << p.function << ", 0x" << std::hex << p.address
               << std::dec << ", " << p.value << "}";
}

static planned_t planned(const write_request_t &r)
{
    return {r.kind, r.function, r.address, r.value};
}

// Reads the first plan.count entries and no further, since the rest of the array is not part of
// the plan. The order is kept, because the order is what the tests are about.
static std::vector<planned_t> planned(const write_plan_t &plan)
{
    std::vector<planned_t> list;
    for (int i = 0; i < plan.count; i++)
        list.push_back(planned(plan.requests[i]));
    return list;
}

// Arguments in order: the drive may be running, the reset was last written on, the number of start
// words already taken, and the run word has gone through.
static drive_took_t took_of(bool runMayBeOn, bool resetOn, int step, bool runDelivered)
{
    drive_took_t took;
    took.runMayBeOn = runMayBeOn;
    took.resetOn = resetOn;
    took.sequenceStep = step;
    took.runDelivered = runDelivered;
    return took;
}

// The ordered requests of one pass for a command and what the drive last took, per model.
TEST(DriveHelpers, WritePlanOfEachModel)
{
    const write_kind_t R = kindRegister, C = kindCoil;
    // These two differ in what a stop does. The default state counts the drive as possibly
    // running, so with a direction register the stop goes before the direction; for a drive known
    // to be stopped, the direction goes first.
    const drive_took_t fresh = drive_took_t(), stopped = took_of(false, false, 0, false);
    // The order within a plan protects a turning motor. With signed speed the stop goes before the
    // speed word, because a stop carries +1500 and a drive still running at -1500 would first be
    // told to go forward. The same holds for a direction register or coil: clearing it before the
    // stop would reverse a running drive.
    struct row_t {
        const char *what;
        model_t model;
        bool isSigned;
        command_t command;
        drive_took_t took;
        // Where the reset is a coil and was already on, the plan writes it 0 and then 1, because
        // writing 1 again would give the drive no change to react to. A reset in its own register
        // or coil goes last, while one in the control word takes the place of the run, stop or
        // start word.
        std::vector<planned_t> sent;
    };
    // clang-format off
    const row_t rows[] = {
        {"control word: forward", WORD, false, {1500, true, false, false}, fresh,
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0001}}},
        {"control word: a stop stays one word", WORD, false, {0, false, false, false}, fresh,
         {{R, 6, 0x1000, 0}, {R, 6, 0x3000, 0x0005}}},
        {"signed: reverse is a negative speed word", WORD, true, {1500, false, true, false}, fresh,
         {{R, 6, 0x1000, -1500}, {R, 6, 0x3000, 0x0002}}},
        {"signed: both run pins run forward", WORD, true, {1500, true, true, false}, fresh,
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0001}}},
        {"signed: a stop from a run, the stop word before the positive speed word", WORD, true,
         {1500, false, false, false}, took_of(true, false, 0, true),
         {{R, 6, 0x3000, 0x0005}, {R, 6, 0x1000, 1500}}},
        {"signed: a stop of a stopped drive, the speed word first", WORD, true,
         {1500, false, false, false}, stopped, {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0005}}},
        {"signed sequence: a stop from a run, the stop word first", SEQUENCE, true,
         {1500, false, false, false}, took_of(true, false, 2, true),
         {{R, 6, 0x3000, 0x0000}, {R, 6, 0x1000, 1500}}},
        {"direction register: a stop while the drive may run goes before the direction",
         DIRECTION, false, {0, false, false, false}, fresh,
         {{R, 6, 0x1000, 0}, {R, 6, 0x3000, 0}, {R, 6, 0x3001, 0}}},
        {"direction register: a stop of a stopped drive, direction first", DIRECTION, false,
         {0, false, false, false}, stopped,
         {{R, 6, 0x1000, 0}, {R, 6, 0x3001, 0}, {R, 6, 0x3000, 0}}},
        {"direction register: forward, direction first", DIRECTION, false,
         {1500, true, false, false}, stopped,
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3001, 0}, {R, 6, 0x3000, 1}}},
        {"direction register: reverse from a run, direction first", DIRECTION, false,
         {1500, false, true, false}, took_of(true, false, 0, true),
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3001, 1}, {R, 6, 0x3000, 1}}},
        {"direction register: both run pins are forward", DIRECTION, false,
         {1500, true, true, false}, stopped,
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3001, 0}, {R, 6, 0x3000, 1}}},
        {"direction register: a reset at a stop goes last, to its register", DIRECTION, false,
         {0, false, false, true}, fresh,
         {{R, 6, 0x1000, 0}, {R, 6, 0x3000, 0}, {R, 6, 0x3001, 0}, {R, 6, 0x3002, 7}}},
        {"sequence: a run at the start sends the first word", SEQUENCE, false,
         {1500, true, false, false}, fresh, {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0006}}},
        {"sequence: then the second", SEQUENCE, false, {1500, true, false, false},
         took_of(false, false, 1, false), {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0007}}},
        {"sequence: through, the run word", SEQUENCE, false, {1500, true, false, false},
         took_of(false, false, 2, false), {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x000F}}},
        {"sequence: through, reverse", SEQUENCE, false, {1500, false, true, false},
         took_of(true, false, 2, true), {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x080F}}},
        {"sequence: a stop half-way is the stop word", SEQUENCE, false, {1500, false, false, false},
         took_of(false, false, 1, false), {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0000}}},
        {"sequence: a reset word takes the register half-way", SEQUENCE, false,
         {1500, true, false, true}, took_of(false, false, 1, false),
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0080}}},
        {"sequence and direction register: direction, then the first word", SEQUENCE_DIRECTION,
         false, {1500, false, true, false}, fresh,
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3001, 1}, {R, 6, 0x3000, 0x0006}}},
        {"sequence and direction register: a stop from a run, stop first", SEQUENCE_DIRECTION,
         false, {1500, false, false, false}, took_of(true, false, 2, true),
         {{R, 6, 0x1000, 1500}, {R, 6, 0x3000, 0x0000}, {R, 6, 0x3001, 0}}},
        {"coils: a stop at start, run coil first", COILS, false, {0, false, false, false}, fresh,
         {{R, 6, 0x1000, 0}, {C, 5, 0x0010, 0}, {C, 5, 0x0011, 0}}},
        {"coils: a reset after a reset, the edge", COILS, false, {1500, false, true, true},
         took_of(true, true, 0, false),
         {{R, 6, 0x1000, 1500}, {C, 5, 0x0011, 1}, {C, 5, 0x0010, 1}, {C, 5, 0x0012, 0},
          {C, 5, 0x0012, 1}}},
        {"action coils: forward", ACTION_COILS, false, {1500, true, false, false}, fresh,
         {{R, 6, 0x1000, 1500}, {C, 15, 0x0049, 1}}},
        {"action coils: reverse", ACTION_COILS, false, {1500, false, true, false}, fresh,
         {{R, 6, 0x1000, 1500}, {C, 15, 0x004A, 1}}},
        {"action coils: both run pins, forward", ACTION_COILS, false, {1500, true, true, false},
         fresh, {{R, 6, 0x1000, 1500}, {C, 15, 0x0049, 1}}},
        {"action coils: stop", ACTION_COILS, false, {1500, false, false, false}, fresh,
         {{R, 6, 0x1000, 1500}, {C, 15, 0x004B, 1}}},
        {"action coils: a reset, the edge first", ACTION_COILS, false, {0, false, false, true},
         took_of(false, true, 0, false),
         {{R, 6, 0x1000, 0}, {C, 15, 0x004B, 1}, {C, 15, 0x004C, 0}, {C, 15, 0x004C, 1}}},
        {"HY: the frequency, then the control byte", HY, false, {12000, false, true, true},
         fresh, {{kindHyFrequency, 0, 0, 12000}, {kindHyControl, 0, 0, 0x11}}},
    };
    // clang-format on
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh config per row, so the isSigned set below does not carry over to the next one.
        main_config_t config = model_config(r.model);
        config.rpmIn.isSigned = r.isSigned;
        EXPECT_EQ(planned(plan_write(r.command, r.took, config)), r.sent);
    }
}

// The stop on exit: one request per model, whatever step the sequence is at.
TEST(DriveHelpers, StopOnExitOfEachModel)
{
    // plan_stop is given the config and no drive state, so it cannot depend on how far a start
    // got. The single request leaves speed and direction alone: the stop word, a 0 to the run
    // coil, a 1 to the stop coil or the stop byte, depending on the model.
    const struct {
        model_t model;
        planned_t sent;
    } rows[] = {
        {WORD, {kindRegister, 6, 0x3000, 0x0005}},
        {DIRECTION, {kindRegister, 6, 0x3000, 0}},
        {SEQUENCE, {kindRegister, 6, 0x3000, 0}},
        {SEQUENCE_DIRECTION, {kindRegister, 6, 0x3000, 0}},
        {COILS, {kindCoil, 5, 0x0010, 0}},
        {ACTION_COILS, {kindCoil, 15, 0x004B, 1}},
        {HY, {kindHyControl, 0, 0, 0x08}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.model);
        EXPECT_EQ(planned(plan_stop(model_config(r.model))), r.sent);
    }
}

// The start sequence across passes, as the write pass keeps it: each step is one pass's
// command, the state word read before it, and whether its control request went through.
TEST(DriveHelpers, SequenceStepAcrossPasses)
{
    const command_t FORWARD = {1500, true, false, false}, REVERSE = {1500, false, true, false},
                    STOP = {0, false, false, false}, RESET = {1500, true, false, true};
    // NONE means that the read failed, which is different from a word that was read and did not
    // match: a mismatch after the run word restarts the sequence, and a failed read leaves it as
    // it is.
    enum { NONE, RUNNING, OTHER }; // the state word read in the pass
    struct step_t {
        const char *what;
        command_t command;
        int state;
        // Applies to the control request; the speed request is reported as delivered in each step.
        bool fails;
        int word; // the control register's word
        int stepAfter;
        bool runAfter;
    };
    // clang-format off
    const step_t steps[] = {
        {"start, stopped: the stop word", STOP, OTHER, false, 0x0000, 0, false},
        {"run: the first word", FORWARD, OTHER, false, 0x0006, 1, false},
        {"the second word fails", FORWARD, OTHER, true, 0x0007, 1, false},
        {"so it goes again", FORWARD, OTHER, false, 0x0007, 2, false},
        {"the run word", FORWARD, OTHER, false, 0x000F, 2, true},
        {"running, the state right", FORWARD, RUNNING, false, 0x000F, 2, true},
        {"reverse at once: no new sequence", REVERSE, RUNNING, false, 0x080F, 2, true},
        {"a state read that failed proves nothing either way", REVERSE, NONE, false, 0x080F, 2, true},
        {"the state drops: again from the first word", REVERSE, OTHER, false, 0x0006, 1, false},
        {"a stop half-way", STOP, OTHER, false, 0x0000, 0, false},
        {"run again: from the first word", FORWARD, OTHER, false, 0x0006, 1, false},
        {"the second", FORWARD, OTHER, false, 0x0007, 2, false},
        {"the run word", FORWARD, OTHER, false, 0x000F, 2, true},
        {"a fault reset", RESET, OTHER, false, 0x0080, 0, false},
        {"after it the sequence again", FORWARD, OTHER, false, 0x0006, 1, false},
        {"a state that does not match before the run word changes nothing", FORWARD, OTHER, false, 0x0007, 2, false},
        {"a failed run word", FORWARD, OTHER, true, 0x000F, 2, false},
        {"sent again", FORWARD, OTHER, false, 0x000F, 2, true},
        {"a failed stop word", STOP, OTHER, true, 0x0000, 2, true},
        {"sent again, the sequence ends", STOP, OTHER, false, 0x0000, 0, false},
    };
    // clang-format on
    const main_config_t config = model_config(SEQUENCE);
    // Lives across the whole table, so each row starts from the state the row before left behind.
    // Inserting or moving a row changes what the following ones should expect.
    drive_took_t took;
    for (const step_t &s : steps) {
        SCOPED_TRACE(s.what);
        // Decided before planning, so the first start word goes out in the same pass that noticed
        // the lost state. In "the state drops" the step goes from 2 back to 0, the plan sends
        // 0x0006 and the step ends at 1. Before the run word has been delivered a mismatch is
        // normal, and the sequence carries on.
        if (sequence_restarts(took, s.command, config.control, s.state != NONE, s.state == RUNNING))
            took.sequenceStep = 0, took.runDelivered = false;
        const write_plan_t plan = plan_write(s.command, took, config);
        // Fatal on failure because both entries are used by index below: the speed first, then the
        // control word.
        ASSERT_EQ(plan.count, 2);
        took_after(took, plan.requests[0], true);
        EXPECT_EQ(plan.requests[1].value, s.word);
        // The state advances on delivery, not on sending. When 0x0007 fails the step stays at 1
        // and the next pass sends it again; when the stop word fails, step 2 and runDelivered stay
        // as they were, since the drive may still be running.
        took_after(took, plan.requests[1], !s.fails);
        EXPECT_EQ(took.sequenceStep, s.stepAfter);
        EXPECT_EQ(took.runDelivered, s.runAfter);
    }
}

// ATV's running state under its mask; a bit of the value outside the mask (bit 4 of 0x0037)
// counts for nothing, or the state would never match.
TEST(DriveHelpers, StateWordMatch)
{
    control_config_t control;
    // The mask is applied to both sides: 0x0037 & 0x006F is 0x0027, and 0x8637 & 0x006F is 0x0027
    // as well, so they match. 0x0033 leaves 0x0023 and does not.
    control.stateMask = 0x006F;
    control.stateValue = 0x0037;
    const struct {
        uint16_t state;
        bool matches;
    } rows[] = {
        {0x0037, true},  {0x0027, true},  {0x8637, true}, // bits outside the mask: nothing
        {0x0033, false},                                  // not operation enabled
        {0x002F, false},                                  // a fault
        {0x0067, false},                                  // switch-on disabled
        {0x0000, false}, {0xFFFF, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(state_matches(r.state, control), r.matches) << std::hex << r.state;
    // The default mask and value: only a state word of 0 is the running one.
    EXPECT_TRUE(state_matches(0, control_config_t()));
    // This row rules out a default mask of 0, under which both sides would be 0 and any state word
    // would pass for running.
    EXPECT_FALSE(state_matches(1, control_config_t()));
}
