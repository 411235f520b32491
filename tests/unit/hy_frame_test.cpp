// The HY drive's frames: how each request is built, how its reply is told whole, refused or
// checked, and the requests on a real line against a drive that answers with set bytes.
#include "hy-frame.h"
#include "request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

typedef std::vector<uint8_t> bytes_t;

// Appends the CRC low byte first: 0x4F2C goes out as 2C 4F. The argument is a copy, so the
// caller's bytes stay as they were.
static bytes_t framed(bytes_t bytes)
{
    const uint16_t crc = modbus_crc(bytes.data(), static_cast<int>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// Gives the request without its CRC, cut to the length hy_request() returns; tests that need the
// full line pass it through framed().
static bytes_t request_of(int unit, int function, int value)
{
    uint8_t frame[8];
    const int length = hy_request(frame, unit, function, value);
    return bytes_t(frame, frame + length);
}

TEST(HyFrame, RequestsAreBuiltAsTheDriveReadsThem)
{
    struct row_t {
        const char *what;
        int unit, function, value;
        bytes_t line;
    };
    // The first row spells out its CRC bytes, so it also checks framed() against a fixed result;
    // the other rows use framed() on both sides and test only the bytes before the CRC. The
    // frequency is in hundredths of a hertz, high byte first: 400.00 Hz is 40000, or 9C 40.
    const row_t rows[] = {
        {"read PD005", 1, hyReadParameter, 5, {0x01, 0x01, 0x03, 0x05, 0x00, 0x00, 0x2C, 0x4F}},
        {"run forward", 1, hyWriteControl, 0x01, framed({0x01, 0x03, 0x01, 0x01})},
        {"run reverse", 2, hyWriteControl, 0x11, framed({0x02, 0x03, 0x01, 0x11})},
        {"stop", 1, hyWriteControl, 0x08, framed({0x01, 0x03, 0x01, 0x08})},
        {"output frequency", 1, hyReadStatus, 1, framed({0x01, 0x04, 0x01, 0x01})},
        {"rotation", 9, hyReadStatus, 3, framed({0x09, 0x04, 0x01, 0x03})},
        {"400.00 Hz", 1, hyWriteFrequency, 40000, framed({0x01, 0x05, 0x02, 0x9C, 0x40})},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(framed(request_of(r.unit, r.function, r.value)), r.line);
    }
}

TEST(HyFrame, ReplyLengthIsKnownFromItsThirdByteAndAWrongHeadIsRefused)
{
    // Named variables, because the rows below hold references to the requests and need them alive
    // through the loop.
    const bytes_t readPd = request_of(1, hyReadParameter, 5);
    const bytes_t status = request_of(1, hyReadStatus, 1);
    const bytes_t control = request_of(1, hyWriteControl, 1);
    const bytes_t frequency = request_of(1, hyWriteFrequency, 40000);
    struct row_t {
        const char *what;
        const bytes_t &request;
        bytes_t head;
        int length, error;
    };
    // A length of 0 with no error means more bytes are needed, and -1 means the head is refused.
    // Otherwise it is the whole reply: three head bytes, the count in the third byte and two of
    // CRC, so a count of 3 gives 8. A wrong unit is refused from the first byte and a wrong
    // function from the second, without waiting for the rest.
    const row_t rows[] = {
        {"nothing yet", status, {}, 0, 0},
        {"the unit alone", status, {1}, 0, 0},
        {"unit and function", status, {1, 0x04}, 0, 0},
        {"a status value", status, {1, 0x04, 3}, 8, 0},
        {"a parameter in two bytes", readPd, {1, 0x01, 3}, 8, 0},
        {"a parameter in one byte", readPd, {1, 0x01, 2}, 7, 0},
        {"the control-status byte", control, {1, 0x03, 1}, 6, 0},
        {"the frequency echoed", frequency, {1, 0x05, 2}, 7, 0},
        {"another unit", status, {2}, -1, EMBBADSLAVE},
        {"another function", status, {1, 0x03}, -1, EMBBADDATA},
        {"a Modbus exception", readPd, {1, 0x81}, -1, EMBBADDATA},
        {"a status of another length", status, {1, 0x04, 2}, -1, EMBBADDATA},
        {"a parameter of four bytes", readPd, {1, 0x01, 4}, -1, EMBBADDATA},
        {"a long control-status reply", control, {1, 0x03, 2}, -1, EMBBADDATA},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        int error = 0;
        EXPECT_EQ(hy_reply_length(r.request.data(), r.head.data(), static_cast<int>(r.head.size()),
                                  &error),
                  r.length);
        EXPECT_EQ(error, r.error);
    }
}

TEST(HyFrame, WholeReplyIsCheckedAndItsValueTaken)
{
    const bytes_t readPd = request_of(1, hyReadParameter, 5);
    const bytes_t status = request_of(1, hyReadStatus, 1);
    const bytes_t control = request_of(1, hyWriteControl, 1);
    const bytes_t frequency = request_of(1, hyWriteFrequency, 40000);
    bytes_t badCrc = framed({1, 0x04, 3, 1, 0x9C, 0x40});
    // Flips one bit of the CRC's last byte, so the content stays valid and only the CRC check can
    // refuse the reply.
    badCrc.back() ^= 0x01;
    struct row_t {
        const char *what;
        const bytes_t &request;
        bytes_t reply;
        int error;
        uint16_t value;
    };
    // For parameter and status replies the fourth byte must repeat the index asked for: 5 is
    // accepted for PD005 and 6 is refused, though both frames have a good CRC. A frequency reply
    // must echo the value sent, so 9C 41 fails against 9C 40. Values are read high byte first: 61
    // A8 is 25000.
    const row_t rows[] = {
        {"PD005 at 400.00 Hz", readPd, framed({1, 0x01, 3, 5, 0x9C, 0x40}), 0, 40000},
        {"a parameter of one byte", readPd, framed({1, 0x01, 2, 5, 0x02}), 0, 2},
        {"another parameter", readPd, framed({1, 0x01, 3, 6, 0x9C, 0x40}), EMBBADDATA, 0},
        {"output frequency", status, framed({1, 0x04, 3, 1, 0x61, 0xA8}), 0, 25000},
        {"another status index", status, framed({1, 0x04, 3, 2, 0x61, 0xA8}), EMBBADDATA, 0},
        {"a bad CRC", status, badCrc, EMBBADCRC, 0},
        {"running forward", control, framed({1, 0x03, 1, 0x09}), 0, 0x09},
        {"the frequency echoed", frequency, framed({1, 0x05, 2, 0x9C, 0x40}), 0, 40000},
        {"another frequency echoed", frequency, framed({1, 0x05, 2, 0x9C, 0x41}), EMBBADDATA, 0},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(hy_check_reply(r.request.data(), static_cast<int>(r.request.size()),
                                 r.reply.data(), static_cast<int>(r.reply.size())),
                  r.error);
        // The value is looked at only for replies that passed the check.
        if (r.error == 0) {
            EXPECT_EQ(hy_reply_value(r.reply.data()), r.value);
        }
    }
}

// A drive on the other end of a pseudo-terminal: it reads each request whole (its length
// from its third byte) and answers with the next row's bytes.
static void serve(int fd, std::vector<bytes_t> answers)
{
    for (const bytes_t &answer : answers) {
        uint8_t request[16];
        // Three bytes are enough to learn the full length. For 01 04 01 01 and its CRC, the third
        // byte is 1, so length becomes 3 + 1 + 2 = 6 and the loop reads three more.
        int have = 0, length = 3;
        while (have < length) {
            pollfd p = {fd, POLLIN, 0};
            // Gives up after three seconds without a request, so a test that sends too few still
            // gets past join().
            if (poll(&p, 1, 3000) <= 0)
                return;
            const ssize_t n = read(fd, request + have, static_cast<size_t>(length - have));
            if (n <= 0)
                return;
            have += static_cast<int>(n);
            if (have >= 3)
                length = 3 + request[2] + 2;
        }
        // An empty answer stands for a silent drive: nothing is written and the loop goes on to
        // wait for the next request.
        if (!answer.empty() && write(fd, answer.data(), answer.size()) < 0)
            return;
    }
}

TEST(HyFrame, RequestsOnTheLineFailAsModbusRequestsDo)
{
    termios raw;
    memset(&raw, 0, sizeof raw);
    // Raw mode passes every byte through unchanged. Without it the terminal could echo input or
    // act on frame bytes such as 0x03, the usual interrupt character.
    cfmakeraw(&raw);
    int drive = -1, tty = -1;
    ASSERT_EQ(openpty(&drive, &tty, nullptr, &raw, nullptr), 0);
    modbus_t *ctx = modbus_new_rtu(ttyname(tty), 19200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    // 100 ms, given as seconds and microseconds. It is far below the three seconds serve() waits,
    // so the drive is still listening after a row that times out.
    modbus_set_response_timeout(ctx, 0, 100000);
    rs485_config_t rs485;
    rs485.baudRate = 19200;
    rs485.dataBits = 8;
    rs485.parity = "N";
    rs485.stopBits = 1;

    bytes_t badCrc = framed({1, 0x04, 3, 1, 0x61, 0xA8});
    badCrc.back() ^= 0x01;
    struct row_t {
        const char *what;
        bytes_t answer;
        int rc, error;
        uint16_t value;
    };
    // The rows run in order on one line, so each also shows that the failure before it left
    // nothing behind to spoil the next exchange. The last row must succeed straight after a
    // request that got no reply. Every call has to send exactly one request, or answers and rows
    // fall out of step.
    const row_t rows[] = {
        {"the output frequency", framed({1, 0x04, 3, 1, 0x61, 0xA8}), 1, 0, 25000},
        {"a reply from another unit", framed({2, 0x04, 3, 1, 0x61, 0xA8}), -1, EMBBADSLAVE, 0},
        {"a short reply", {1, 0x04, 3, 1}, -1, ETIMEDOUT, 0},
        {"a bad CRC", badCrc, -1, EMBBADCRC, 0},
        {"no reply", {}, -1, ETIMEDOUT, 0},
        {"the next reply after the quiet", framed({1, 0x04, 3, 1, 0x00, 0x2A}), 1, 0, 42},
    };
    std::vector<bytes_t> answers;
    for (const row_t &r : rows)
        answers.push_back(r.answer);
    std::thread responder(serve, drive, answers);
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        uint16_t value = 0;
        // Cleared so that an error left by an earlier row cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(hy_read_status(ctx, rs485, 1, &value), r.rc);
        if (r.rc < 0) {
            EXPECT_EQ(errno, r.error);
        } else {
            EXPECT_EQ(value, r.value);
        }
    }
    // The first responder must end before the second starts: both read the same descriptor, and
    // assigning to a thread that is still joinable ends the program.
    responder.join();

    // The control byte's reply is the drive's control status; the frequency's is its echo.
    responder = std::thread(
        serve, drive,
        std::vector<bytes_t>{framed({1, 0x03, 1, 0x29}), framed({1, 0x05, 2, 0x9C, 0x40})});
    // The reply byte 0x29 differs from both the initial 0 and the 0x11 sent, so a match proves
    // that it came from the drive's answer.
    uint8_t cnst = 0;
    EXPECT_EQ(hy_write_control(ctx, rs485, 0x11, &cnst), 1);
    EXPECT_EQ(cnst, 0x29);
    EXPECT_EQ(hy_write_frequency(ctx, rs485, 40000), 1);
    responder.join();

    // The responder has been joined by now, so no thread is still using the drive's descriptor
    // when it is closed.
    modbus_close(ctx);
    modbus_free(ctx);
    close(drive);
    close(tty);
}
