// The files of one line: the protocol is a line setting, as the rate is.
#include "globals.h"
#include "helpers.h"
#include "shared-line.h"

#include <gtest/gtest.h>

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
