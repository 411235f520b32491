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
