#include "request.h"
#include "drive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

static const int64_t nsPerSecond = 1000000000;
static const int64_t nsPerMs = 1000000;
// After a failed request the drive may still be talking (a late or an over-long reply): the
// next request waits until the line has been quiet for two fifths of the response time-out
// (200 ms at libmodbus's default), and never longer than drainMostNs in all, so that a reply
// which begins up to that long after the failure is dropped instead of being taken for the
// next request's. The failure itself is booked at once. A drive that never stops talking
// holds the next request for at most a second, or the wire time of the longest frame and the
// quiet when that is longer.
static const int64_t drainMostNs = 1000 * nsPerMs;
static const int64_t schedulerRoomNs = 4 * nsPerMs;
// Unit, function code, address and a count or value, then up to two data bytes, then the CRC.
static const int requestCapacity = 16;
// The longest RTU frame.
static const int replyCapacity = 256;

// libmodbus dumps the frames it sends while its debug switch is on; the replies read here are
// dumped the same way, under the same switch.
static bool dumping = false;

void set_line_debug(modbus_t *ctx, int on)
{
    modbus_set_debug(ctx, on);
    dumping = on != 0;
}

static int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * nsPerSecond + ts.tv_nsec;
}

int64_t wire_ns(const rs485_config_t &rs485, int bytes)
{
    if (rs485.baudRate <= 0)
        return 0;
    return static_cast<int64_t>(bytes) * bits_per_char(rs485) * nsPerSecond / rs485.baudRate;
}

int64_t request_bound_ns(const rs485_config_t &rs485, int64_t responseTimeoutNs, int requestBytes,
                         int replyBytes)
{
    return responseTimeoutNs + wire_ns(rs485, requestBytes + replyBytes) + requestMarginNs;
}

int64_t drain_quiet_ns(int64_t responseTimeoutNs)
{
    return responseTimeoutNs * 2 / 5;
}

uint16_t modbus_crc(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

static uint16_t field(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The data bytes a read request gets back.
static int read_reply_bytes(const uint8_t *request)
{
    const int count = field(request + 4);
    if (request[1] == MODBUS_FC_READ_COILS || request[1] == MODBUS_FC_READ_DISCRETE_INPUTS)
        return (count + 7) / 8;
    return 2 * count;
}

static bool is_read(int functionCode)
{
    return functionCode == MODBUS_FC_READ_COILS || functionCode == MODBUS_FC_READ_DISCRETE_INPUTS ||
           functionCode == MODBUS_FC_READ_HOLDING_REGISTERS ||
           functionCode == MODBUS_FC_READ_INPUT_REGISTERS;
}

// The length of the reply a request may get at most: its own, since an exception is shorter.
static int longest_reply(const uint8_t *request)
{
    if (is_read(request[1]))
        return 3 + read_reply_bytes(request) + 2;
    return 8;
}

int reply_length(const uint8_t *request, const uint8_t *reply, int have, int *error)
{
    if (have < 1)
        return 0;
    if (reply[0] != request[0]) {
        *error = EMBBADSLAVE;
        return -1;
    }
    if (have < 2)
        return 0;
    if (reply[1] == (request[1] | 0x80))
        return 5;
    if (reply[1] != request[1]) {
        *error = EMBBADDATA;
        return -1;
    }
    if (!is_read(request[1]))
        return 8;
    if (have < 3)
        return 0;
    // A byte count beyond what was asked for is no reply to this request: refused before its
    // bytes have come.
    const int bytes = read_reply_bytes(request);
    if (reply[2] != bytes) {
        *error = EMBBADDATA;
        return -1;
    }
    return 3 + bytes + 2;
}

int check_reply(const uint8_t *request, int requestLength, const uint8_t *reply, int length)
{
    const uint16_t crc = static_cast<uint16_t>(reply[length - 2] | reply[length - 1] << 8);
    if (modbus_crc(reply, length - 2) != crc)
        return EMBBADCRC;
    return check_reply_pdu(request, requestLength, reply);
}

int check_reply_pdu(const uint8_t *request, int requestLength, const uint8_t *reply)
{
    if (reply[1] & 0x80) {
        const int code = reply[2];
        return code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
    }
    if (is_read(request[1]))
        return 0;
    // A write's reply repeats the address and the value (or the count) it took: another one
    // means the drive took something else, or the frame is not its reply.
    for (int i = 2; i < 6 && i < requestLength; i++) {
        if (reply[i] != request[i])
            return EMBBADDATA;
    }
    return 0;
}

int mbap_frame_length(const uint8_t *head, int *error)
{
    // The length counts the unit and the PDU: a reply has at least a function code and one
    // byte, at most the longest PDU.
    const int length = field(head + 4);
    if (field(head + 2) != 0 || length < 3 || length > replyCapacity - 2) {
        *error = EMBBADDATA;
        return -1;
    }
    return mbapHeadBytes - 1 + length;
}

int check_tcp_reply(const uint8_t *request, int requestLength, uint16_t tid, const uint8_t *frame,
                    int length)
{
    if (field(frame) != tid || field(frame + 2) != 0)
        return EMBBADDATA;
    const uint8_t *reply = frame + mbapHeadBytes - 1;
    const int have = length - (mbapHeadBytes - 1);
    if (field(frame + 4) != have)
        return EMBBADDATA;
    int error = 0;
    // The RTU length of the same reply has the two bytes of a CRC more.
    const int rtuLength = reply_length(request, reply, have, &error);
    if (rtuLength < 0)
        return error;
    if (rtuLength == 0 || rtuLength - 2 != have)
        return EMBBADDATA;
    return check_reply_pdu(request, requestLength, reply);
}

static bool is_exception(int error)
{
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

// After a failed request the drive may still be talking: the next request waits for the line
// to go quiet first. 0: nothing to wait for.
static int64_t quietFrom = 0;
static int64_t quietNeededNs = 0;
static int64_t quietMostNs = 0;

// Waits until nothing has come for quietNeededNs since the failure or the last byte, dropping
// what comes, for at most drainMostNs.
static void drain_line(int fd)
{
    const int64_t end = monotonic_ns() + quietMostNs;
    int64_t lastHeard = quietFrom;
    quietFrom = 0;
    uint8_t dropped[replyCapacity];
    for (;;) {
        const int64_t now = monotonic_ns();
        int64_t wait = lastHeard + quietNeededNs - now;
        if (wait > end - now)
            wait = end - now;
        // Bytes that came while the loop slept are looked at too: a wait of 0 still sees them.
        const timespec ts = ns_to_timespec(wait > 0 ? wait : 0);
        pollfd p = {fd, POLLIN, 0};
        const int rc = ppoll(&p, 1, &ts, nullptr);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = read(fd, dropped, sizeof dropped);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0 || now >= end)
            break;
        lastHeard = monotonic_ns();
    }
}

void wait_for_quiet_line(modbus_t *ctx)
{
    if (quietFrom != 0)
        drain_line(modbus_get_socket(ctx));
}

static int fail(int error)
{
    errno = error;
    if (dumping)
        fprintf(stderr, "ERROR %s\n", modbus_strerror(error));
    return -1;
}

// Reads the reply to REQUEST into REPLY: its length, or -1 with errno.
static int receive_reply(int fd, const reply_rules_t &rules, const uint8_t *request,
                         int requestLength, uint8_t *reply, int64_t boundNs, int64_t byteTimeoutNs)
{
    const int64_t deadline = monotonic_ns() + boundNs;
    int have = 0;
    if (dumping)
        printf("Waiting for a confirmation...\n");
    for (;;) {
        int error = 0;
        const int length = rules.length(request, reply, have, &error);
        if (length < 0)
            return fail(error);
        if (length > 0 && have >= length)
            break;
        // Every reply is at least five bytes long: three never reach into what may follow.
        const int want = length > 0 ? length : 3;
        int64_t left = deadline - monotonic_ns();
        if (have > 0 && byteTimeoutNs > 0 && byteTimeoutNs < left)
            left = byteTimeoutNs;
        if (left <= 0)
            return fail(ETIMEDOUT);
        const timespec wait = ns_to_timespec(left);
        pollfd p = {fd, POLLIN, 0};
        const int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc == 0)
            return fail(ETIMEDOUT);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        const ssize_t n = read(fd, reply + have, static_cast<size_t>(want - have));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(errno);
        }
        // The other end closed: as libmodbus says it.
        if (n == 0)
            return fail(ECONNRESET);
        if (dumping) {
            for (ssize_t i = 0; i < n; i++)
                printf("<%.2X>", reply[have + i]);
        }
        have += static_cast<int>(n);
    }
    if (dumping)
        printf("\n");
    const int error = rules.check(request, requestLength, reply, have);
    if (error != 0)
        return fail(error);
    return have;
}

static int64_t timeout_ns(uint32_t sec, uint32_t usec)
{
    return static_cast<int64_t>(sec) * nsPerSecond + static_cast<int64_t>(usec) * 1000;
}

static int put_field(uint8_t *p, int value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
    return 2;
}

// A request failed while its reply may still be on its way, or in part: the next one waits for
// the line to go quiet first.
static void expect_late_bytes(const rs485_config_t &rs485, int64_t responseNs)
{
    quietFrom = monotonic_ns();
    quietNeededNs = drain_quiet_ns(responseNs);
    quietMostNs = wire_ns(rs485, replyCapacity) + quietNeededNs;
    if (quietMostNs < drainMostNs)
        quietMostNs = drainMostNs;
}

// ---- Modbus TCP: the MBAP head carries a transaction number, so a late reply is known by it
// and dropped, with no wait for a quiet line; only a stream cut inside a frame, or one that is
// not Modbus TCP, needs that wait.

// The last transaction, and those given up on without a byte of their reply: a reply to one of
// them that comes later is dropped. A server answers in order, so a reply to the current one
// means that no earlier reply is still to come.
static uint16_t lastTid = 0;
static const int lateCapacity = 8;
static uint16_t lateTids[lateCapacity];
static int lateCount = 0;

static bool is_late(uint16_t tid)
{
    for (int i = 0; i < lateCount && i < lateCapacity; i++) {
        if (lateTids[i] == tid)
            return true;
    }
    return false;
}

static void give_up(uint16_t tid)
{
    lateTids[lateCount % lateCapacity] = tid;
    lateCount++;
    if (lateCount >= 2 * lateCapacity)
        lateCount = lateCapacity;
}

// Sends the LENGTH bytes of FRAME on the socket before DEADLINE: 0, or -1 with errno. A
// connection that the server has closed fails with EPIPE, never a signal.
static int send_frame(int fd, const uint8_t *frame, int length, int64_t deadline)
{
    if (dumping) {
        for (int i = 0; i < length; i++)
            printf("[%.2X]", frame[i]);
        printf("\n");
    }
    int sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, frame + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        const int64_t left = deadline - monotonic_ns();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timespec wait = ns_to_timespec(left);
        pollfd p = {fd, POLLOUT, 0};
        if (ppoll(&p, 1, &wait, nullptr) < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

// Reads WANT bytes into BUF before DEADLINE, and within BYTENS of each other once *HAVE (the
// bytes of the frame so far) is not 0: 0, or -1 with errno.
static int read_exactly(int fd, uint8_t *buf, int want, int *have, int64_t deadline, int64_t byteNs)
{
    int got = 0;
    while (got < want) {
        int64_t left = deadline - monotonic_ns();
        if (*have > 0 && byteNs > 0 && byteNs < left)
            left = byteNs;
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timespec wait = ns_to_timespec(left);
        pollfd p = {fd, POLLIN, 0};
        const int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        const ssize_t n = read(fd, buf + got, static_cast<size_t>(want - got));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        // The server closed the connection: as libmodbus says it.
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (dumping) {
            for (ssize_t i = 0; i < n; i++)
                printf("<%.2X>", buf[got + i]);
        }
        got += static_cast<int>(n);
        *have += static_cast<int>(n);
    }
    return 0;
}

// One request over Modbus TCP, bounded as on a serial line: its response time-out and the
// margin, from the moment it is written (no wire time).
static int tcp_exchange(modbus_t *ctx, const rs485_config_t &rs485, const uint8_t *request,
                        int requestLength, uint8_t *reply, int64_t responseNs, int64_t byteNs)
{
    const int fd = modbus_get_socket(ctx);
    const uint16_t tid = ++lastTid;
    uint8_t frame[mbapHeadBytes - 1 + requestCapacity];
    put_field(frame, tid);
    put_field(frame + 2, 0);
    put_field(frame + 4, requestLength);
    memcpy(frame + mbapHeadBytes - 1, request, static_cast<size_t>(requestLength));
    const int64_t deadline =
        monotonic_ns() + request_bound_ns(rs485, responseNs, 0, 0) - schedulerRoomNs;
    if (send_frame(fd, frame, mbapHeadBytes - 1 + requestLength, deadline) < 0)
        return fail(errno);
    if (dumping)
        printf("Waiting for a confirmation...\n");
    uint8_t in[mbapHeadBytes - 1 + replyCapacity];
    for (;;) {
        int have = 0, error = 0;
        int length = 0;
        if (read_exactly(fd, in, mbapHeadBytes, &have, deadline, byteNs) == 0)
            length = mbap_frame_length(in, &error);
        else
            error = errno;
        if (length > 0 && read_exactly(fd, in + mbapHeadBytes, length - mbapHeadBytes, &have,
                                       deadline, byteNs) < 0)
            error = errno;
        if (error != 0) {
            if (error == ETIMEDOUT && have == 0)
                give_up(tid);
            else if (error == ETIMEDOUT || error > MODBUS_ENOBASE)
                expect_late_bytes(rs485, responseNs);
            if (dumping && have > 0)
                printf("\n");
            return fail(error);
        }
        if (dumping)
            printf("\n");
        const uint16_t got = field(in);
        if (got != tid && is_late(got))
            continue;
        if (got == tid)
            lateCount = 0;
        error = check_tcp_reply(request, requestLength, tid, in, length);
        if (error != 0)
            return fail(error);
        const int replyLength = length - (mbapHeadBytes - 1);
        memcpy(reply, in + mbapHeadBytes - 1, static_cast<size_t>(replyLength));
        return replyLength;
    }
}

int request_exchange(modbus_t *ctx, const rs485_config_t &rs485, const reply_rules_t &rules,
                     uint8_t *request, int requestLength, uint8_t *reply)
{
    const int fd = modbus_get_socket(ctx);
    wait_for_quiet_line(ctx);
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    const int64_t responseNs = timeout_ns(sec, usec);
    modbus_get_byte_timeout(ctx, &sec, &usec);
    const int64_t byteNs = timeout_ns(sec, usec);
    request[0] = static_cast<uint8_t>(modbus_get_slave(ctx));
    if (is_tcp_line(rs485))
        return tcp_exchange(ctx, rs485, request, requestLength, reply, responseNs, byteNs);
    // A reply that came after its time-out would otherwise be taken as the reply to this
    // request, and every later reply would be one behind.
    modbus_flush(ctx);
    if (modbus_send_raw_request(ctx, request, requestLength) < 0)
        return -1;
    // The wait leaves the scheduler its share of the margin, so that the request has ended,
    // failure booked, within its bound.
    const int64_t waitNs =
        request_bound_ns(rs485, responseNs, requestLength + 2, rules.longest(request)) -
        schedulerRoomNs;
    const int length = receive_reply(fd, rules, request, requestLength, reply, waitNs, byteNs);
    if (length < 0) {
        const int error = errno;
        // A reply that was refused whole, an exception, leaves nothing behind; nor does a line
        // that failed.
        if (error == ETIMEDOUT || (error > MODBUS_ENOBASE && !is_exception(error)))
            expect_late_bytes(rs485, responseNs);
        errno = error;
    }
    return length;
}

static const reply_rules_t modbusRules = {reply_length, check_reply, longest_reply};

static int exchange(modbus_t *ctx, const rs485_config_t &rs485, uint8_t *request, int requestLength,
                    uint8_t *reply)
{
    return request_exchange(ctx, rs485, modbusRules, request, requestLength, reply);
}

// Unit (filled in when it goes), function code, address, count.
static int read_request(uint8_t *request, int functionCode, int address, int count)
{
    request[1] = static_cast<uint8_t>(functionCode);
    put_field(request + 2, address);
    put_field(request + 4, count);
    return 6;
}

int request_read_bits(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
                      int count, uint8_t *bits)
{
    uint8_t request[requestCapacity], reply[replyCapacity];
    const int fc =
        functionCode == MODBUS_FC_READ_DISCRETE_INPUTS ? functionCode : MODBUS_FC_READ_COILS;
    const int length = read_request(request, fc, address, count);
    if (exchange(ctx, rs485, request, length, reply) < 0)
        return -1;
    for (int i = 0; i < count; i++)
        bits[i] = (reply[3 + i / 8] >> (i % 8)) & 1;
    return count;
}

int request_read_registers(modbus_t *ctx, const rs485_config_t &rs485, int functionCode,
                           int address, int count, uint16_t *words)
{
    uint8_t request[requestCapacity], reply[replyCapacity];
    const int fc = functionCode == MODBUS_FC_READ_INPUT_REGISTERS
                       ? functionCode
                       : MODBUS_FC_READ_HOLDING_REGISTERS;
    const int length = read_request(request, fc, address, count);
    if (exchange(ctx, rs485, request, length, reply) < 0)
        return -1;
    for (int i = 0; i < count; i++)
        words[i] = field(reply + 3 + 2 * i);
    return count;
}

int request_write_register(modbus_t *ctx, const rs485_config_t &rs485, int functionCode,
                           int address, uint16_t value)
{
    uint8_t request[requestCapacity], reply[replyCapacity];
    int length = 2 + put_field(request + 2, address);
    if (functionCode == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        request[1] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
        length += put_field(request + length, 1);
        request[length++] = 2;
    } else {
        request[1] = MODBUS_FC_WRITE_SINGLE_REGISTER;
    }
    length += put_field(request + length, value);
    return exchange(ctx, rs485, request, length, reply) < 0 ? -1 : 1;
}

int request_write_coil(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
                       bool value)
{
    uint8_t request[requestCapacity], reply[replyCapacity];
    int length = 2 + put_field(request + 2, address);
    if (functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS) {
        request[1] = MODBUS_FC_WRITE_MULTIPLE_COILS;
        length += put_field(request + length, 1);
        request[length++] = 1;
        request[length++] = value ? 1 : 0;
    } else {
        request[1] = MODBUS_FC_WRITE_SINGLE_COIL;
        length += put_field(request + length, value ? 0xFF00 : 0);
    }
    return exchange(ctx, rs485, request, length, reply) < 0 ? -1 : 1;
}
