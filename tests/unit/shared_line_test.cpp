// The files of one line: the protocol is a line setting, as the rate is.
#include "globals.h"
#include "helpers.h"
#include "shared-line.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SharedLine, ProtocolIsOneForTheLine)
{
    exeName = "tornix";
    QVector<main_config_t> configs(2);
    configs[0].common.componentName = "spindle1";
    configs[0].rs485.slaveAddress = 1;
    configs[1].common.componentName = "spindle2";
    configs[1].rs485.slaveAddress = 2;
    char first[] = "a.ini", second[] = "b.ini";
    char *const files[] = {first, second};
    struct row_t {
        protocol_t one, other;
        int result;
        std::string err;
    };
    const row_t rows[] = {
        {protocolModbus, protocolModbus, 0, ""},
        {protocolHy, protocolHy, 0, ""},
        {protocolModbus, protocolHy, -1, "tornix: a.ini and b.ini give different Protocol.\n"},
    };
    for (const row_t &r : rows) {
        configs[0].rs485.protocol = r.one;
        configs[1].rs485.protocol = r.other;
        capture_begin();
        EXPECT_EQ(check_shared_line(files, configs), r.result);
        EXPECT_EQ(capture_end().err, r.err);
    }
}

// The silent drive of a shared line: passes that answered nothing in a row make it silent, it
// is then asked once per ConnectionDelay, and its first answer brings it back.
TEST(SharedLine, SilentDriveIsAskedOncePerConnectionDelay)
{
    const int64_t ms = 1000000;
    const int delay = 200;
    struct step_t {
        const char *what;
        int64_t atMs;
        line_turn_t turn;
        bool answered;
        bool changed;
        bool waitsLong;
    };
    // One drive through a silence: the turn the loop gives it at each time, what it did.
    const step_t steps[] = {
        {"a pass that answered nothing", 0, turnPass, false, false, false},
        {"a pass that answered: the count starts again", 10, turnPass, true, false, false},
        {"one pass without an answer", 20, turnPass, false, false, false},
        {"two", 30, turnPass, false, false, false},
        {"three: silent from now", 40, turnPass, false, true, false},
        {"not due before ConnectionDelay", 41, turnSkip, false, false, false},
        {"still not due", 239, turnSkip, false, false, false},
        {"due: the first ask waits the full time-out", 240, turnAsk, false, false, true},
        {"the next one ConnectionDelay after the last ended", 300, turnSkip, false, false, false},
        {"a short ask", 440, turnAsk, false, false, false},
        {"answered: back", 640, turnAsk, true, true, false},
        {"full passes again", 650, turnPass, true, false, false},
        {"one pass lost is no silence", 660, turnPass, false, false, false},
        {"nor two", 670, turnPass, false, false, false},
        {"an answer in between starts again", 680, turnPass, true, false, false},
    };
    silent_drive_t silent;
    for (const step_t &s : steps) {
        SCOPED_TRACE(s.what);
        const line_turn_t turn = silent_turn(silent, s.atMs * ms, delay);
        EXPECT_EQ(turn, s.turn);
        if (turn == turnAsk) {
            EXPECT_EQ(ask_waits_long(silent), s.waitsLong);
        }
        EXPECT_EQ(silent_after(silent, turn, s.answered, s.atMs * ms), s.changed);
    }
}

// Every askLongEvery-th ask of one silence waits the full time-out, the first among them; a
// drive that falls silent again starts with a long one.
TEST(SharedLine, LongAsksOfOneSilence)
{
    const int64_t ms = 1000000;
    silent_drive_t silent;
    int64_t at = 0;
    for (int i = 0; i < silentPasses; i++)
        silent_after(silent, turnPass, false, at);
    std::vector<int> longOnes;
    for (int i = 0; i < 2 * askLongEvery + 1; i++) {
        at += 1000 * ms;
        ASSERT_EQ(silent_turn(silent, at, 1000), turnAsk);
        if (ask_waits_long(silent))
            longOnes.push_back(i);
        silent_after(silent, turnAsk, false, at);
    }
    EXPECT_EQ(longOnes, (std::vector<int>{0, askLongEvery, 2 * askLongEvery}));
    // Half way through a cycle it answers, then falls silent again.
    for (int i = 0; i < askLongEvery / 2; i++) {
        at += 1000 * ms;
        silent_after(silent, turnAsk, false, at);
    }
    EXPECT_FALSE(ask_waits_long(silent));
    EXPECT_TRUE(silent_after(silent, turnAsk, true, at));
    for (int i = 0; i < silentPasses; i++)
        silent_after(silent, turnPass, false, at);
    EXPECT_EQ(silent_turn(silent, at + 1000 * ms, 1000), turnAsk);
    EXPECT_TRUE(ask_waits_long(silent));
    // A skipped turn changes nothing.
    const silent_drive_t before = silent;
    EXPECT_FALSE(silent_after(silent, turnSkip, true, at + 5 * ms));
    EXPECT_EQ(silent.failedPasses, before.failedPasses);
    EXPECT_EQ(silent.asks, before.asks);
}

// Drives behind one gateway are files with one TcpAddress, host and port; a serial line is
// another line.
TEST(SharedLine, TcpAddressIsOneForTheLine)
{
    exeName = "tornix";
    QVector<main_config_t> configs(2);
    configs[0].common.componentName = "spindle1";
    configs[0].rs485.slaveAddress = 1;
    configs[1].common.componentName = "spindle2";
    configs[1].rs485.slaveAddress = 2;
    char first[] = "a.ini", second[] = "b.ini";
    char *const files[] = {first, second};
    struct row_t {
        const char *host;
        int port;
        const char *otherHost;
        int otherPort;
        const char *otherDevice;
        int otherUnit;
        std::string err;
    };
    const row_t rows[] = {
        {"gw", 502, "gw", 502, "", 2, ""},
        {"gw", 502, "gw", 503, "", 2, "tornix: a.ini and b.ini give different TcpAddress.\n"},
        {"gw", 502, "other", 502, "", 2, "tornix: a.ini and b.ini give different TcpAddress.\n"},
        {"gw", 502, "", 0, "/dev/ttyUSB0", 2,
         "tornix: a.ini and b.ini give different TcpAddress.\n"},
        {"gw", 502, "gw", 502, "", 1, "tornix: a.ini and b.ini give the same SlaveAddress.\n"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.err);
        configs[0].rs485.tcpHost = r.host;
        configs[0].rs485.tcpPort = r.port;
        configs[1].rs485.tcpHost = r.otherHost;
        configs[1].rs485.tcpPort = r.otherPort;
        configs[1].rs485.serialDevice = r.otherDevice;
        configs[1].rs485.slaveAddress = r.otherUnit;
        capture_begin();
        EXPECT_EQ(check_shared_line(files, configs), r.err.empty() ? 0 : -1);
        EXPECT_EQ(capture_end().err, r.err);
    }
}
