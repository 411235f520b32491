// The passes of a drive on an HY line against a drive on a pseudo-terminal that answers the
// drive's own frames: what goes out in which order, what reaches the pins, and how a failed
// request is booked.
#include "drive.h"
#include "hy-frame.h"
#include "pins.h"
#include "request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Plays an HY drive on the master end of a pseudo-terminal and runs the passes of a drive_t
// against it through libmodbus on the slave end. A server thread collects the requests, keeps them
// without their checksum and answers with fixed values, while the test thread calls the pass
// functions and compares frames, pins and error counts. The request list is shared by both threads
// under a lock, and taking it also empties it. The fixture connects before it starts the server,
// and joins the server before it closes the line.
typedef std::vector<uint8_t> bytes_t;

// A small HY drive: every request is kept; the status and parameter values are fixed, the
// control status is 0x09 (run, running), and the request numbered SILENTAT goes unanswered.
struct hy_drive_t {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<bytes_t> requests;
    // An index into the requests kept since the last sent(), not since the start, because sent()
    // empties the list. The default of -1 matches no index, so nothing is left unanswered.
    int silentAt = -1;
};

// The checksum is appended low byte first, the order of a Modbus RTU frame. The parameter is a
// copy, so the caller's bytes stay as they are.
static bytes_t with_crc(bytes_t frame)
{
    const uint16_t crc = modbus_crc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// R is the whole request with its checksum. Replies to reads echo the index in r[3]. The bytes
// 0x9C 0x40 are 40000, which the fixture's scale of 3/5 turns into 24000 rpm, and 0x002A is the 42
// expected on pd005.
static bytes_t answer_of(const bytes_t &r)
{
    switch (r[1]) {
    case hyReadStatus:
        // 400.00 Hz at every index.
        return with_crc({r[0], r[1], 3, r[3], 0x9C, 0x40});
    case hyReadParameter:
        return with_crc({r[0], r[1], 3, r[3], 0x00, 0x2A});
    case hyWriteControl:
        return with_crc({r[0], r[1], 1, 0x09});
    }
    // Other requests, such as the frequency, are echoed: the two checksum bytes are cut off and
    // computed again over the same bytes.
    return with_crc(bytes_t(r.begin(), r.end() - 2));
}

static void serve(hy_drive_t *d)
{
    bytes_t frame;
    while (!d->stop) {
        pollfd p = {d->fd, POLLIN, 0};
        // The wait ends after 20 ms without data, so that a stop request is seen and the join in
        // TearDown does not hang.
        if (poll(&p, 1, 20) <= 0)
            continue;
        uint8_t byte;
        if (read(d->fd, &byte, 1) != 1)
            return;
        frame.push_back(byte);
        // The third byte counts the data bytes: {1, 0x05, 2, 0x9C, 0x40} and its checksum are
        // complete at 3 + 2 + 2 = 7 bytes. The first size test keeps frame[2] from being read
        // before it has arrived.
        if (frame.size() < 3 || frame.size() < static_cast<size_t>(3 + frame[2] + 2))
            continue;
        int number;
        {
            std::lock_guard<std::mutex> guard(d->lock);
            d->requests.push_back(bytes_t(frame.begin(), frame.end() - 2));
            number = static_cast<int>(d->requests.size()) - 1;
        }
        if (number != d->silentAt) {
            const bytes_t answer = answer_of(frame);
            if (write(d->fd, answer.data(), answer.size()) < 0)
                return;
        }
        frame.clear();
    }
}

class HyPass : public testing::Test {
  protected:
    void SetUp() override
    {
        termios raw;
        memset(&raw, 0, sizeof raw);
        // Raw mode passes the bytes through unchanged. A terminal in its usual mode would take
        // 0x03 as an interrupt and 0x11 as flow control, and both occur in these frames.
        cfmakeraw(&raw);
        ASSERT_EQ(openpty(&drive.fd, &tty, nullptr, &raw, nullptr), 0);
        config.common.maxSpeedRpm = 24000;
        config.common.minSpeedRpm = 100;
        config.rs485.slaveAddress = 1;
        config.rs485.baudRate = 115200;
        config.rs485.dataBits = 8;
        config.rs485.parity = "N";
        config.rs485.stopBits = 1;
        config.rs485.protocol = protocolHy;
        config.control.protocol = protocolHy;
        config.control.runForwardValue = 0x01;
        config.control.runReverseValue = 0x11;
        config.control.stopValue = 0x08;
        // The scale is 5/3: 24000 rpm becomes 40000 (0x9C40), 12000 becomes 20000 (0x4E20), and
        // the minimum of 100 becomes 166.67, sent as 166 (0x00A6).
        config.rpmIn = {0, 0, 5, 3, protocolHy};
        config.rpmOut.functionCode = hyReadStatus;
        config.rpmOut.address = 1;
        config.rpmOut.multiplier = 3;
        config.rpmOut.divider = 5;
        config.rpmOut.protocol = protocolHy;
        users.resize(2);
        users[0].functionCode = hyWriteControl;
        users[0].pinType = pinTypeBit;
        users[0].bitMask = 0x08;
        users[1].functionCode = hyReadParameter;
        users[1].address = 5;
        users[1].pinType = pinTypeU32;
        users[1].multiplier = 1;
        users[1].divider = 1;
        for (user_config_t &user : users)
            user.protocol = protocolHy;
        mdata = {&connected, &errorCount, &lastError, &forward, &reverse,
                 &reset,     &atSpeed,    &rpmIn,     &rpmOut,  nullptr};
        userPins[0] = {nullptr, nullptr, nullptr, &running, &runningNot};
        userPins[1] = {&pd005, nullptr, nullptr, nullptr, nullptr};
        userPointers[0] = &userPins[0];
        userPointers[1] = &userPins[1];
        d.config = &config;
        d.users = &users;
        d.mdata = &mdata;
        d.udata = userPointers;
        ctx = modbus_new_rtu(ttyname(tty), 115200, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        modbus_set_slave(ctx, 1);
        ASSERT_EQ(modbus_connect(ctx), 0);
        // A reply is awaited for 100 ms, so the test with the silent drive fails its request
        // quickly.
        modbus_set_response_timeout(ctx, 0, 100000);
        server = std::thread(serve, &drive);
    }
    void TearDown() override
    {
        // The thread must have ended before the descriptor it polls is closed.
        drive.stop = true;
        server.join();
        modbus_close(ctx);
        modbus_free(ctx);
        close(drive.fd);
        close(tty);
    }
    std::vector<bytes_t> sent()
    {
        std::lock_guard<std::mutex> guard(drive.lock);
        std::vector<bytes_t> all;
        all.swap(drive.requests);
        return all;
    }

    hy_drive_t drive;
    int tty = -1;
    modbus_t *ctx = nullptr;
    std::thread server;
    main_config_t config;
    QVector<user_config_t> users;
    hal_bit_t connected = 0, forward = 0, reverse = 0, reset = 0, atSpeed = 0, running = 0,
              runningNot = 0;
    hal_s32_t errorCount = 0, lastError = 0;
    hal_float_t rpmIn = 0, rpmOut = 0;
    hal_u32_t pd005 = 0;
    hal_main_data_t mdata;
    hal_user_data_t userPins[2];
    hal_user_data_t *userPointers[2];
    drive_t d;
};

// The frequency and this pass's control byte, in that order, then the reads: the control
// status comes from the control byte's reply, with no request of its own.
TEST_F(HyPass, CommandOfThisPassThenReads)
{
    struct row_t {
        const char *what;
        double rpm;
        bool forward, reverse;
        bytes_t frequency;
        int control;
    };
    const row_t rows[] = {
        {"forward at 24000", 24000, true, false, {1, 0x05, 2, 0x9C, 0x40}, 0x01},
        {"reverse at 12000 from a negative rpm-in",
         -12000,
         false,
         true,
         {1, 0x05, 2, 0x4E, 0x20},
         0x11},
        {"stopped: the slowest speed and the stop byte",
         0,
         false,
         false,
         {1, 0x05, 2, 0x00, 0xA6},
         0x08},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        command_t command = {r.rpm, r.forward, r.reverse, false};
        ASSERT_EQ(write_drive(ctx, d, command), 0);
        ASSERT_EQ(read_drive(ctx, d), 0);
        // Function, length and data after the slave address: the control byte, then status index 1
        // for rpm-out, then parameter 5 for pd005. The bit pin has no frame here.
        const std::vector<bytes_t> expected = {r.frequency,
                                               {1, 0x03, 1, static_cast<uint8_t>(r.control)},
                                               {1, 0x04, 1, 1},
                                               {1, 0x01, 3, 5, 0, 0}};
        EXPECT_EQ(sent(), expected);
        EXPECT_EQ(rpmOut, 24000);
        EXPECT_TRUE(running);
        EXPECT_FALSE(runningNot);
        EXPECT_EQ(pd005, 42u);
        // Two read frames give two values, and the control byte's reply gives the third: 0x09 has
        // bit 0x08 set, so running is true and its inverse false.
        EXPECT_EQ(d.valuesRead, 3);
        EXPECT_EQ(errorCount, 0);
    }

    // The stop on exit is the stop byte alone.
    ASSERT_EQ(stop_drive(ctx, d), 0);
    const std::vector<bytes_t> stop = {{1, 0x03, 1, 0x08}};
    EXPECT_EQ(sent(), stop);
}

// A frequency that goes unanswered ends the pass before its control byte, booked as a
// time-out.
TEST_F(HyPass, FailedFrequencyEndsThePassAndIsBooked)
{
    // The frequency is the first request of the pass, hence index 0.
    drive.silentAt = 0;
    command_t command = {12000, true, false, false};
    errno = 0;
    EXPECT_EQ(write_drive(ctx, d, command), -1);
    const std::vector<bytes_t> frequency = {{1, 0x05, 2, 0x4E, 0x20}};
    EXPECT_EQ(sent(), frequency);
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(lastError, ETIMEDOUT);
    EXPECT_EQ(d.okCounter, 0);
}
