/*
 * Carries Modbus TCP for a drive that speaks RTU frames, over one listening socket and one client
 * at a time. Request bytes gather in sim.incoming until a whole MBAP frame is there;
 * tcp_take_request then strips its header, adds a CRC and keeps the transaction number in
 * sim.tcpTid. Reply bytes gather in sim.tcpReply, and tcp_write sends them under that number once
 * they form a frame whose CRC fits. The number is a single field, so a request has to be answered
 * before the next one is taken.
 */
#include "tcp-server.h"
#include "line.h"
#include "tcp-line.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static bool is_loopback(const sockaddr *addr)
{
    if (addr->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr) >> 24 == 127;
    if (addr->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr);
    return false;
}

int tcp_listen(sim_t &sim)
{
    const QByteArray host = sim.tcpHost.toLatin1();
    const QByteArray port = QByteArray::number(sim.tcpPort);
    sim.device = tcp_address_text(sim.tcpHost, sim.tcpPort);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (rc != 0)
        return error("--tcp %s: %s", sim.device.constData(), gai_strerror(rc));
    int fd = -1;
    int err = 0;
    bool loopback = false;
    // A host name may resolve to several addresses; the first loopback one that can be bound and
    // listened on ends the loop, and err keeps the last failure for the message below.
    for (const addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        // A simulated drive is never reachable from another machine.
        if (!is_loopback(a->ai_addr))
            continue;
        loopback = true;
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // Listening again at once after a replug, while the last connection is in TIME_WAIT.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) < 0 || listen(fd, 4) < 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (!loopback)
        return error("--tcp %s: not a loopback address", sim.device.constData());
    if (fd < 0)
        return error("cannot listen on %s: %s", sim.device.constData(), strerror(err));
    sim.listener = fd;
    sim.master = sim.slave = -1;
    return 0;
}

// The client's connection alone.
static void drop_client(sim_t &sim)
{
    if (sim.master >= 0)
        close(sim.master);
    sim.master = -1;
    sim.incoming.clear();
    sim.tcpReply.clear();
    if (sim.ctx)
        modbus_set_socket(sim.ctx, -1);
}

void tcp_close(sim_t &sim)
{
    drop_client(sim);
    if (sim.listener >= 0)
        close(sim.listener);
    sim.listener = -1;
}

void tcp_accept(sim_t &sim)
{
    const int fd = accept4(sim.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (sim.master >= 0)
        say("tcp client replaced");
    // The old descriptor is closed and both buffers are emptied before the new one is stored, so
    // half a request of the old client cannot run on into the first of the new.
    drop_client(sim);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sim.master = fd;
    modbus_set_socket(sim.ctx, fd);
    say("tcp client connected");
}

int tcp_take_request(sim_t &sim, uint8_t *req, int size)
{
    uint8_t buffer[512];
    ssize_t n = -1;
    while (sim.master >= 0 && (n = read(sim.master, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // A real read error is treated as the end of the stream, so both leave by the branch
            // below.
            n = 0;
            break;
        }
        sim.incoming.append(reinterpret_cast<const char *>(buffer), static_cast<int>(n));
    }
    if (sim.master >= 0 && n == 0) {
        say("tcp client gone");
        drop_client(sim);
        return 0;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(sim.incoming.constData());
    const int have = static_cast<int>(sim.incoming.size());
    if (have < 7)
        return 0;
    // The length field counts the unit byte and what follows it, but not the six bytes before. A
    // read request has length 6: 12 bytes leave the buffer and 8 are returned, the two extra being
    // the CRC that req must have room for.
    const int length = word_at(bytes + 4);
    // Not Modbus TCP: nothing after it can be read in step.
    if (word_at(bytes + 2) != 0 || length < 2 || length + 2 > size ||
        length + 2 > MODBUS_RTU_MAX_ADU_LENGTH) {
        if (sim.verbose)
            say("bad request: not Modbus TCP");
        sim.incoming.clear();
        return 0;
    }
    if (have < 6 + length)
        return 0;
    sim.tcpTid = word_at(bytes);
    sim.tcpReply.clear();
    memcpy(req, bytes + 6, static_cast<size_t>(length));
    append_crc(req, length);
    sim.incoming.remove(0, 6 + length);
    return length + 2;
}

static bool crc_fits(const uint8_t *frame, int length)
{
    uint8_t copy[MODBUS_RTU_MAX_ADU_LENGTH + 2];
    if (length < 4 || length > MODBUS_RTU_MAX_ADU_LENGTH)
        return false;
    memcpy(copy, frame, static_cast<size_t>(length - 2));
    append_crc(copy, length - 2);
    return copy[length - 2] == frame[length - 2] && copy[length - 1] == frame[length - 1];
}

// The length of the RTU reply at the start of BYTES, 0 while too little has come to tell.
static int reply_length(const uint8_t *bytes, int have)
{
    // A read reply tells its size in its third byte: one register gives 3 + 2 + 2 = 7. An
    // exception reply has 5 bytes, a write reply 8.
    if (have < 2)
        return 0;
    const int function = bytes[1];
    if (function & 0x80)
        return 5;
    if (function >= MODBUS_FC_READ_COILS && function <= MODBUS_FC_READ_INPUT_REGISTERS)
        return have < 3 ? 0 : 3 + bytes[2] + 2;
    if (function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
        function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
        function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS)
        return 8;
    // Other functions have no length rule here, so the shortest prefix whose CRC fits is taken as
    // the frame.
    for (int n = 4; n <= have; n++) {
        if (crc_fits(bytes, n))
            return n;
    }
    return 0;
}

static void send_all(sim_t &sim, const uint8_t *bytes, int length)
{
    write_all(sim, bytes, length, true);
}

void tcp_write(sim_t &sim, const uint8_t *bytes, int length)
{
    sim.tcpReply.append(reinterpret_cast<const char *>(bytes), length);
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(sim.tcpReply.constData());
    const int have = static_cast<int>(sim.tcpReply.size());
    const int whole = reply_length(reply, have);
    if (whole == 0 || have < whole)
        return;
    // Eight 0xFF bytes before a reply look like an exception reply of 5 bytes whose CRC does not
    // fit; the buffer is then cleared with all that has come.
    if (!crc_fits(reply, whole)) {
        if (sim.verbose)
            say("garbled reply dropped");
        sim.tcpReply.clear();
        return;
    }
    uint8_t frame[6 + MODBUS_RTU_MAX_ADU_LENGTH];
    const int pdu = whole - 2;
    // Three words, high byte first, make the header: transaction 0x0102 and a pdu of 5 give 01 02
    // 00 00 00 05. pdu still counts the unit byte, as the MBAP length does.
    const int fields[] = {sim.tcpTid, 0, pdu};
    for (int i = 0; i < 3; i++) {
        frame[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(fields[i]);
    }
    memcpy(frame + 6, reply, static_cast<size_t>(pdu));
    if (sim.debug) {
        QByteArray text;
        for (int i = 0; i < 6 + pdu; i++)
            text += "[" + QByteArray::number(frame[i], 16).toUpper().rightJustified(2, '0') + "]";
        say("> %s", text.constData());
    }
    send_all(sim, frame, 6 + pdu);
    sim.tcpReply.clear();
}
