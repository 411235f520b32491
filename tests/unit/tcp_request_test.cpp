// Modbus TCP: the address a file gives, the MBAP frame's checks, and requests against a server on
// loopback that answers as each row says: in time or late, of another transaction or unit, or
// gone.
#include "drive.h"
#include "request.h"
#include "tcp-line.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(TcpAddress, FormsPortsAndTheirText)
{
    struct row_t {
        const char *text;
        int rc;
        const char *host;
        int port;
        const char *shown;
    };
    const row_t rows[] = {
        {"192.168.1.50", 0, "192.168.1.50", 502, "192.168.1.50:502"},
        {"192.168.1.50:5020", 0, "192.168.1.50", 5020, "192.168.1.50:5020"},
        {"gateway.local", 0, "gateway.local", 502, "gateway.local:502"},
        {"gw_2:1", 0, "gw_2", 1, "gw_2:1"},
        {"127.0.0.1:65535", 0, "127.0.0.1", 65535, "127.0.0.1:65535"},
        {"[::1]", 0, "::1", 502, "[::1]:502"},
        {"[fe80::1%eth0]:1502", 0, "fe80::1%eth0", 1502, "[fe80::1%eth0]:1502"},
        {"host:0", -2, nullptr, 0, nullptr},
        {"host:65536", -2, nullptr, 0, nullptr},
        {"host:99999999999", -2, nullptr, 0, nullptr},
        {"host:", -1, nullptr, 0, nullptr},
        {"host:port", -1, nullptr, 0, nullptr},
        {"host:-1", -1, nullptr, 0, nullptr},
        {"host:+502", -1, nullptr, 0, nullptr},
        {"host:502x", -1, nullptr, 0, nullptr},
        {":502", -1, nullptr, 0, nullptr},
        {"", -1, nullptr, 0, nullptr},
        {"my host", -1, nullptr, 0, nullptr},
        {"tcp://host", -1, nullptr, 0, nullptr},
        // Without brackets an IPv6 address's port is not known.
        {"::1", -1, nullptr, 0, nullptr},
        {"fe80::1:502", -1, nullptr, 0, nullptr},
        {"[::1", -1, nullptr, 0, nullptr},
        {"[]:502", -1, nullptr, 0, nullptr},
        {"[host]:502", -1, nullptr, 0, nullptr},
        {"[::1]502", -1, nullptr, 0, nullptr},
        {"[::1]:0", -2, nullptr, 0, nullptr},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.text);
        QString host = "untouched";
        int port = -7;
        EXPECT_EQ(parse_tcp_address(QString::fromUtf8(r.text), &host, &port), r.rc);
        if (r.rc != 0) {
            EXPECT_EQ(host, "untouched");
            EXPECT_EQ(port, -7);
            continue;
        }
        EXPECT_EQ(host.toStdString(), r.host);
        EXPECT_EQ(port, r.port);
        EXPECT_EQ(tcp_address_text(host, port).toStdString(), r.shown);
    }
}

// Transaction, protocol 0, length, then unit and PDU.
static std::vector<uint8_t> tcp_frame(int tid, std::vector<uint8_t> unitPdu, int protocol = 0,
                                      int length = -1)
{
    if (length < 0)
        length = static_cast<int>(unitPdu.size());
    std::vector<uint8_t> frame;
    for (int field : {tid, protocol, length}) {
        frame.push_back(static_cast<uint8_t>(field >> 8));
        frame.push_back(static_cast<uint8_t>(field));
    }
    for (uint8_t byte : unitPdu)
        frame.push_back(byte);
    return frame;
}

TEST(TcpRequest, HeadGivesTheFrameLengthOrIsRefused)
{
    struct row_t {
        const char *what;
        std::vector<uint8_t> head;
        int length, error;
    };
    const row_t rows[] = {
        {"one register", tcp_frame(9, {7, 3, 2}, 0, 5), 11, 0},
        {"an exception", tcp_frame(9, {7, 0x83}, 0, 3), 9, 0},
        {"the longest PDU", tcp_frame(9, {7}, 0, 254), 260, 0},
        {"another protocol", tcp_frame(9, {7}, 1, 5), -1, EMBBADDATA},
        {"a length no reply has", tcp_frame(9, {7}, 0, 2), -1, EMBBADDATA},
        {"a length past the longest PDU", tcp_frame(9, {7}, 0, 255), -1, EMBBADDATA},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        int error = 0;
        EXPECT_EQ(mbap_frame_length(r.head.data(), &error), r.length);
        EXPECT_EQ(error, r.error);
    }
}

TEST(TcpRequest, WholeFrameIsCheckedForTransactionUnitLengthAndEcho)
{
    const std::vector<uint8_t> readOne = {7, 0x03, 0x21, 0x03, 0x00, 0x01};
    const std::vector<uint8_t> readTwo = {7, 0x03, 0x21, 0x03, 0x00, 0x02};
    const std::vector<uint8_t> writeOne = {7, 0x06, 0x20, 0x00, 0x09, 0xC4};
    struct row_t {
        const char *what;
        std::vector<uint8_t> request, frame;
        int error;
    };
    const row_t rows[] = {
        {"a register", readOne, tcp_frame(9, {7, 3, 2, 0x09, 0xC4}), 0},
        {"two registers", readTwo, tcp_frame(9, {7, 3, 4, 0, 1, 0, 2}), 0},
        {"another transaction", readOne, tcp_frame(8, {7, 3, 2, 0x09, 0xC4}), EMBBADDATA},
        {"another protocol", readOne, tcp_frame(9, {7, 3, 2, 0x09, 0xC4}, 1), EMBBADDATA},
        {"another unit", readOne, tcp_frame(9, {8, 3, 2, 0x09, 0xC4}), EMBBADSLAVE},
        {"another function", readOne, tcp_frame(9, {7, 4, 2, 0x09, 0xC4}), EMBBADDATA},
        {"a count of two registers for one", readOne, tcp_frame(9, {7, 3, 4, 0, 1, 0, 2}),
         EMBBADDATA},
        {"a count the frame is short of", readTwo, tcp_frame(9, {7, 3, 4, 0, 1}), EMBBADDATA},
        {"a head whose length is not the frame's", readOne,
         tcp_frame(9, {7, 3, 2, 0x09, 0xC4}, 0, 6), EMBBADDATA},
        {"exception 2", readOne, tcp_frame(9, {7, 0x83, 2}), EMBXILADD},
        {"a gateway's exception 11", readOne, tcp_frame(9, {7, 0x83, 11}), EMBXGTAR},
        {"the echo of a write", writeOne, tcp_frame(9, {7, 6, 0x20, 0, 0x09, 0xC4}), 0},
        {"another value echoed", writeOne, tcp_frame(9, {7, 6, 0x20, 0, 0x09, 0xC5}), EMBBADDATA},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(check_tcp_reply(r.request.data(), static_cast<int>(r.request.size()), 9,
                                  r.frame.data(), static_cast<int>(r.frame.size())),
                  r.error);
    }
}

// What the server sends for one request: frames, each after its delay, made from the request's
// transaction; or it closes the connection and its listener.
struct sent_t {
    int delayMs;
    int tidOffset; // added to the request's transaction
    std::vector<uint8_t> unitPdu;
    int protocol;
};
struct answer_t {
    std::vector<sent_t> frames;
    bool hangUp;
};

static int read_request(int fd, std::vector<uint8_t> &request)
{
    request.assign(7, 0);
    size_t have = 0, want = 7;
    while (have < want) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return -1;
        const ssize_t n = read(fd, request.data() + have, want - have);
        if (n <= 0)
            return -1;
        have += static_cast<size_t>(n);
        if (have == 7) {
            want = 6 + (request[4] << 8 | request[5]);
            request.resize(want);
        }
    }
    return 0;
}

static void serve(int listener, std::vector<answer_t> answers)
{
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    for (const answer_t &a : answers) {
        std::vector<uint8_t> request;
        if (a.hangUp || read_request(fd, request) < 0)
            break;
        const int tid = request[0] << 8 | request[1];
        for (const sent_t &s : a.frames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
            const std::vector<uint8_t> frame = tcp_frame(tid + s.tidOffset, s.unitPdu, s.protocol);
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(frame.size()))
                break;
        }
    }
    close(fd);
}

class TcpLine : public testing::Test {
  protected:
    void SetUp() override
    {
        // A port of the kernel's choosing is free.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t size = sizeof addr;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &size), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        rs485.tcpHost = "127.0.0.1";
        rs485.tcpPort = ntohs(addr.sin_port);
        rs485.slaveAddress = 7;
    }
    void TearDown() override
    {
        if (server.joinable())
            server.join();
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (listener >= 0)
            close(listener);
    }
    void answer(std::vector<answer_t> answers)
    {
        server = std::thread(serve, listener, answers);
        ctx = open_line(rs485, rs485.slaveAddress, "test");
        ASSERT_NE(ctx, nullptr);
        // A short response time-out keeps the test quick; the bound scales with it.
        modbus_set_response_timeout(ctx, 0, 100000);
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

    int listener = -1;
    rs485_config_t rs485;
    modbus_t *ctx = nullptr;
    std::thread server;
};

static const std::vector<uint8_t> pdu1500 = {7, 0x03, 0x02, 0x05, 0xDC};
static const std::vector<uint8_t> pdu42 = {7, 0x03, 0x02, 0x00, 0x2A};

// Each request ends with its answer or within its bound (100 ms and the margin), whatever the
// server sends; a refused reply of its own transaction leaves the stream in step for the next.
TEST_F(TcpLine, EveryReplyIsCheckedAndEveryRequestBounded)
{
    struct row_t {
        const char *what;
        answer_t answer;
        int rc, error;
        uint16_t word;
        // The most the next request takes: a late reply of a known transaction is waited for
        // and dropped; a stream that is not Modbus TCP gets the quiet wait (40 ms here).
        int nextMs;
    };
    const row_t rows[] = {
        {"in time", {{{0, 0, pdu1500, 0}}, false}, 1, 0, 1500, 20},
        {"no answer", {{}, false}, -1, ETIMEDOUT, 0, 20},
        {"another transaction", {{{0, 5, pdu1500, 0}}, false}, -1, EMBBADDATA, 0, 20},
        {"another unit", {{{0, 0, {8, 0x03, 0x02, 0x05, 0xDC}, 0}}, false}, -1, EMBBADSLAVE, 0, 20},
        {"another protocol", {{{0, 0, pdu1500, 1}}, false}, -1, EMBBADDATA, 0, 40 + 20},
        {"an exception", {{{0, 0, {7, 0x83, 0x02}, 0}}, false}, -1, EMBXILADD, 0, 20},
        {"too late", {{{150, 0, pdu1500, 0}}, false}, -1, ETIMEDOUT, 0, 50 + 20},
    };
    std::vector<answer_t> answers;
    for (const row_t &r : rows)
        answers.push_back(r.answer);
    // After every row, one that answers in time: the row's reply was not taken for it.
    std::vector<answer_t> script;
    for (const answer_t &a : answers) {
        script.push_back(a);
        script.push_back({{{0, 0, pdu42, 0}}, false});
    }
    answer(script);
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        uint16_t word = 0;
        int error = 0;
        double ms = 0;
        EXPECT_EQ(read_one(&word, &error, &ms), r.rc);
        EXPECT_EQ(error, r.error);
        if (r.rc == 1) {
            EXPECT_EQ(word, r.word);
        }
        EXPECT_LT(ms, 100 + 20 + 10);
        EXPECT_EQ(read_one(&word, &error, &ms), 1);
        EXPECT_EQ(word, 42);
        EXPECT_LT(ms, r.nextMs);
    }
}

// A write's echo is its check over TCP too.
TEST_F(TcpLine, WriteEchoIsChecked)
{
    answer({{{{0, 0, {7, 0x06, 0x10, 0x00, 0x09, 0xC5}, 0}}, false},
            {{{0, 0, {7, 0x06, 0x10, 0x00, 0x09, 0xC4}, 0}}, false}});
    errno = 0;
    EXPECT_EQ(request_write_register(ctx, rs485, 6, 0x1000, 0x09C4), -1);
    EXPECT_EQ(errno, EMBBADDATA);
    EXPECT_EQ(request_write_register(ctx, rs485, 6, 0x1000, 0x09C4), 1);
}

// A server that goes away: the request under way fails with 104 (the connection reset, or
// closed), the next one with 32 (nothing can be written to it), and a connect while nothing
// listens with 111; once it listens again the line connects and answers.
TEST_F(TcpLine, ServerThatGoesAwayGivesResetPipeAndRefused)
{
    answer({{{{0, 0, pdu1500, 0}}, false}, {{}, true}});
    uint16_t word = 0;
    int error = 0;
    double ms = 0;
    ASSERT_EQ(read_one(&word, &error, &ms), 1);
    const int port = rs485.tcpPort;
    server.join();
    close(listener);
    listener = -1;
    EXPECT_EQ(read_one(&word, &error, &ms), -1);
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_EQ(read_one(&word, &error, &ms), -1);
    EXPECT_EQ(error, EPIPE);
    modbus_close(ctx);
    errno = 0;
    EXPECT_EQ(connect_line(ctx, rs485), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    server = std::thread(serve, listener, std::vector<answer_t>{{{{0, 0, pdu42, 0}}, false}});
    ASSERT_EQ(connect_line(ctx, rs485), 0);
    EXPECT_EQ(read_one(&word, &error, &ms), 1);
    EXPECT_EQ(word, 42);
}

// libmodbus would call a name that does not resolve a refused connection.
TEST_F(TcpLine, NameThatDoesNotResolveIsSaidAtStart)
{
    rs485.tcpHost = "no-such-host.invalid";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_line(rs485, 7, "test"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("test: cannot resolve no-such-host.invalid: ", 0), 0u) << err;
}
