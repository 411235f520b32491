// One request's reply: when it is refused, when it is whole, what it fails with, and how long
// the request may take.
#include "request.h"

#include <gtest/gtest.h>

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
