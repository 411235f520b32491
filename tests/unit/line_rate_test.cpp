// The line rate set on a real pseudo-terminal through libmodbus's own connect.
#include "line-rate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <modbus.h>
#include <pty.h>
#include <unistd.h>

struct rate_case_t {
    int baud;
};

class LineRate : public ::testing::TestWithParam<rate_case_t> {};

// libmodbus knows 9600 and 115200 and opens 14400, 250000 and 1 at 9600; each ends as asked.
TEST_P(LineRate, DeviceRunsAtTheConfiguredRate)
{
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    modbus_t *ctx = modbus_new_rtu(name, GetParam().baud, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);

    const int fd = modbus_get_socket(ctx);
    EXPECT_EQ(set_line_rate(fd, GetParam().baud), 0);
    EXPECT_EQ(line_rate(fd), GetParam().baud);
    // Asked a second time, the device is left as it is.
    EXPECT_EQ(set_line_rate(fd, GetParam().baud), 0);

    modbus_close(ctx);
    modbus_free(ctx);
    close(slave);
    close(master);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineRate,
                         ::testing::Values(rate_case_t{9600}, rate_case_t{115200},
                                           rate_case_t{14400}, rate_case_t{250000},
                                           rate_case_t{1}));

TEST(LineRate, ANonTerminalIsRefused)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 0;
    EXPECT_EQ(set_line_rate(fds[0], 14400), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fds[0]);
    close(fds[1]);
}
