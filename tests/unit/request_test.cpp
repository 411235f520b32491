// One request's reply: when it is refused, when it is whole, what it fails with, and how long
// the request may take.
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

static rs485_config_t line(int baud, const char *parity)
{
    rs485_config_t rs485;
    rs485.baudRate = baud;
    rs485.dataBits = 8;
    rs485.parity = parity;
    rs485.stopBits = 1;
    return rs485;
}

// A frame with its CRC, low byte first, as it comes on the line.
static std::vector<uint8_t> framed(std::vector<uint8_t> bytes)
{
    const uint16_t crc = modbus_crc(bytes.data(), static_cast<int>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

TEST(Request, CrcOfAKnownFrame)
{
    // Unit 1, read one holding register at 0: 01 03 00 00 00 01, CRC 84 0A on the line.
    const std::vector<uint8_t> frame = framed({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(frame[6], 0x84);
    EXPECT_EQ(frame[7], 0x0A);
}

TEST(Request, BoundIsTheResponseTimeOutAndTheWireOfRequestAndReply)
{
    struct row_t {
        int baud;
        const char *parity;
        int requestBytes, replyBytes;
        int64_t ns;
    };
    const row_t rows[] = {
        // 8 bytes out and 7 back at 19200 8N1: 15 characters of 10 bits.
        {19200, "N", 8, 7, 500000000LL + 15LL * 10 * 1000000000 / 19200 + requestMarginNs},
        {9600, "E", 8, 8, 500000000LL + 16LL * 11 * 1000000000 / 9600 + requestMarginNs},
        // The slowest rate a line may have: the wire time of a long reply counts in full.
        {300, "N", 8, 255, 500000000LL + 263LL * 10 * 1000000000 / 300 + requestMarginNs},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << r.baud << r.parity << " " << r.replyBytes);
        EXPECT_EQ(request_bound_ns(line(r.baud, r.parity), 500000000, r.requestBytes, r.replyBytes),
                  r.ns);
    }
}

TEST(Request, ReplyLengthIsKnownEarlyAndAWrongHeadIsRefusedAtOnce)
{
    const uint8_t readOne[] = {7, 0x03, 0x21, 0x03, 0x00, 0x01};
    const uint8_t readCoils[] = {7, 0x01, 0x01, 0x00, 0x00, 0x0A};
    const uint8_t writeOne[] = {7, 0x06, 0x20, 0x00, 0x09, 0xC4};
    struct row_t {
        const char *what;
        const uint8_t *request;
        std::vector<uint8_t> head;
        int length, error;
    };
    const row_t rows[] = {
        {"nothing yet", readOne, {}, 0, 0},
        {"the unit alone", readOne, {7}, 0, 0},
        {"a read waits for its count", readOne, {7, 0x03}, 0, 0},
        {"one register", readOne, {7, 0x03, 0x02}, 7, 0},
        {"ten coils in two bytes", readCoils, {7, 0x01, 0x02}, 7, 0},
        {"a write's echo", writeOne, {7, 0x06}, 8, 0},
        {"an exception", readOne, {7, 0x83}, 5, 0},
        {"another unit", readOne, {8}, -1, EMBBADSLAVE},
        {"another function", readOne, {7, 0x04}, -1, EMBBADDATA},
        {"an exception of another function", readOne, {7, 0x86}, -1, EMBBADDATA},
        {"a byte count beyond the request", readOne, {7, 0x03, 0xFA}, -1, EMBBADDATA},
        {"a byte count short of it", readOne, {7, 0x03, 0x00}, -1, EMBBADDATA},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        int error = 0;
        EXPECT_EQ(reply_length(r.request, r.head.data(), static_cast<int>(r.head.size()), &error),
                  r.length);
        EXPECT_EQ(error, r.error);
    }
}

TEST(Request, WholeReplyIsCheckedForItsCrcExceptionAndEcho)
{
    const std::vector<uint8_t> readOne = {7, 0x03, 0x21, 0x03, 0x00, 0x01};
    const std::vector<uint8_t> writeOne = {7, 0x06, 0x20, 0x00, 0x09, 0xC4};
    const std::vector<uint8_t> writeMany = {7, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x09, 0xC4};
    const std::vector<uint8_t> coilOn = {7, 0x05, 0x00, 0x10, 0xFF, 0x00};
    std::vector<uint8_t> badCrc = framed({7, 0x03, 0x02, 0x09, 0xC4});
    badCrc.back() ^= 0x01;
    struct row_t {
        const char *what;
        std::vector<uint8_t> request, reply;
        int error;
    };
    const row_t rows[] = {
        {"a register", readOne, framed({7, 0x03, 0x02, 0x09, 0xC4}), 0},
        {"a bad CRC", readOne, badCrc, EMBBADCRC},
        {"exception 2", readOne, framed({7, 0x83, 0x02}), EMBXILADD},
        {"an exception code past the list", readOne, framed({7, 0x83, 0x40}), EMBBADEXC},
        {"the echo of a write", writeOne, framed({7, 0x06, 0x20, 0x00, 0x09, 0xC4}), 0},
        {"another value echoed", writeOne, framed({7, 0x06, 0x20, 0x00, 0x09, 0xC5}), EMBBADDATA},
        {"another address echoed", writeOne, framed({7, 0x06, 0x20, 0x01, 0x09, 0xC4}), EMBBADDATA},
        {"a multiple write's address and count", writeMany, framed({7, 0x10, 0x20, 0x00, 0, 1}), 0},
        {"another count", writeMany, framed({7, 0x10, 0x20, 0x00, 0, 2}), EMBBADDATA},
        {"a coil's echo", coilOn, framed({7, 0x05, 0x00, 0x10, 0xFF, 0x00}), 0},
        {"a coil echoed off", coilOn, framed({7, 0x05, 0x00, 0x10, 0x00, 0x00}), EMBBADDATA},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(check_reply(r.request.data(), static_cast<int>(r.request.size()), r.reply.data(),
                              static_cast<int>(r.reply.size())),
                  r.error);
    }
}

// A drive that misbehaves on purpose, on the other end of a pseudo-terminal: to each request it
// answers with its row's bytes, each after its row's delay, then waits for the next request.
struct answer_t {
    std::vector<uint8_t> bytes;
    int firstMs;   // before the first byte
    int betweenMs; // between the bytes
};

static void serve_answers(int fd, std::vector<answer_t> answers)
{
    for (const answer_t &a : answers) {
        // The whole request: 8 bytes for every request of these tests.
        uint8_t request[8];
        size_t have = 0;
        while (have < sizeof request) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                return;
            const ssize_t n = read(fd, request + have, sizeof request - have);
            if (n <= 0)
                return;
            have += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(a.firstMs));
        for (size_t i = 0; i < a.bytes.size(); i++) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(a.betweenMs));
            if (write(fd, &a.bytes[i], 1) != 1)
                return;
        }
    }
}

class RequestLine : public testing::Test {
  protected:
    void SetUp() override
    {
        termios raw;
        memset(&raw, 0, sizeof raw);
        cfmakeraw(&raw);
        ASSERT_EQ(openpty(&drive, &tty, nullptr, &raw, nullptr), 0);
        ctx = modbus_new_rtu(ttyname(tty), 19200, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        modbus_set_slave(ctx, 7);
        ASSERT_EQ(modbus_connect(ctx), 0);
        // A short response time-out keeps the test quick; the bound and the quiet scale with it.
        modbus_set_response_timeout(ctx, 0, 100000);
        rs485 = line(19200, "N");
    }
    void TearDown() override
    {
        if (responder.joinable())
            responder.join();
        modbus_close(ctx);
        modbus_free(ctx);
        close(drive);
        close(tty);
    }
    void answer(std::vector<answer_t> answers)
    {
        responder = std::thread(serve_answers, drive, answers);
    }
    // A read of one holding register: its result, the word and errno in *ERROR, and the time
    // it took in *MS.
    int read_one(uint16_t *word, int *error, double *ms)
    {
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        const int rc = request_read_registers(ctx, rs485, 3, 0x2000, 1, word);
        *error = errno;
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        return rc;
    }

    int drive = -1, tty = -1;
    modbus_t *ctx = nullptr;
    rs485_config_t rs485;
    std::thread responder;
};

static const std::vector<uint8_t> reply1500 = framed({7, 0x03, 0x02, 0x05, 0xDC});
static const std::vector<uint8_t> reply42 = framed({7, 0x03, 0x02, 0x00, 0x2A});

// A reply that claims more than was asked for is refused as soon as its count comes; one that
// trickles in a byte at a time, each byte in time for the last, still ends with the request's
// bound, as a time-out, and the bytes that go on coming are part of the quiet wait after it.
TEST_F(RequestLine, OverLongAndTrickledRepliesEndInTime)
{
    std::vector<uint8_t> overLong = {7, 0x03, 250};
    overLong.resize(255, 0x11);
    struct row_t {
        const char *what;
        answer_t answer;
        int error;
    };
    const row_t rows[] = {
        {"a count of 250 for one register", {overLong, 0, 0}, EMBBADDATA},
        {"one register a byte every 60 ms", {reply1500, 0, 60}, ETIMEDOUT},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        answer({r.answer});
        uint16_t word = 0;
        int error = 0;
        double ms = 0;
        EXPECT_EQ(read_one(&word, &error, &ms), -1);
        EXPECT_EQ(error, r.error);
        // 100 ms, the wire of 15 characters and the adapter's room, then 40 ms of quiet.
        EXPECT_LT(ms, 2 * (100 + 8 + 20 + 40));
        responder.join();
        tcflush(tty, TCIOFLUSH);
    }
}

// A late reply is dropped while the line goes quiet, never taken for the next request's.
TEST_F(RequestLine, LateReplyIsNotTakenForTheNext)
{
    answer({{reply1500, 130, 0}, {reply42, 0, 0}});
    uint16_t word = 0;
    int error = 0;
    double ms = 0;
    EXPECT_EQ(read_one(&word, &error, &ms), -1);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(read_one(&word, &error, &ms), 1);
    EXPECT_EQ(word, 42);
}

// A write's echo is its check: another value is a failure, the same one a success.
TEST_F(RequestLine, WriteEchoIsChecked)
{
    answer({{framed({7, 0x06, 0x10, 0x00, 0x09, 0xC5}), 0, 0},
            {framed({7, 0x06, 0x10, 0x00, 0x09, 0xC4}), 0, 0}});
    errno = 0;
    EXPECT_EQ(request_write_register(ctx, rs485, 6, 0x1000, 0x09C4), -1);
    EXPECT_EQ(errno, EMBBADDATA);
    EXPECT_EQ(request_write_register(ctx, rs485, 6, 0x1000, 0x09C4), 1);
}
