// The line: the pseudo-terminal and its link, pulling it out and plugging it in, the replies
// as they go on the wire, and the wire's timing.
#include "line.h"
#include "drive.h"
#include "hy-drive.h"
#include "tcp-server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Refuses to touch anything at the link path that is not itself a symlink, then builds the new
// link under a temporary name and renames it over the old one.
int make_link(sim_t &sim)
{
    struct stat st;
    // lstat looks at the link itself, so a dangling link left by a killed run still counts as a
    // symlink and may be replaced, while a regular file at the path is an error.
    if (lstat(sim.link.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return error("%s exists and is not a symlink", sim.link.constData());
    // The process id keeps two simulators apart: for link /tmp/drive and pid 4321 the name is
    // /tmp/drive.tmp4321. It lies in the link's own directory because rename cannot cross file
    // systems.
    const QByteArray temporary = sim.link + ".tmp" + QByteArray::number(getpid());
    // A leftover of the same name would make symlink fail with EEXIST.
    unlink(temporary.constData());
    if (symlink(sim.device.constData(), temporary.constData()) < 0)
        return error("cannot make %s: %s", temporary.constData(), strerror(errno));
    if (rename(temporary.constData(), sim.link.constData()) < 0) {
        unlink(temporary.constData());
        return error("cannot make %s: %s", sim.link.constData(), strerror(errno));
    }
    return 0;
}

void remove_link(const sim_t &sim)
{
    char target[4096];
    // readlink does not end the text with a zero, so one byte of the buffer is held back for it.
    const ssize_t n = readlink(sim.link.constData(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    // Another simulator may have moved the link to its own device since; then it stays.
    if (sim.device == target)
        unlink(sim.link.constData());
}

// Sets master, slave and device together. open_slave and make_link read them, so this comes first,
// both at start and on a replug.
int open_line(sim_t &sim)
{
    if (serves_tcp(sim))
        return tcp_listen(sim);
    if (openpty(&sim.master, &sim.slave, nullptr, nullptr, nullptr) < 0)
        return error("openpty: %s", strerror(errno));
    // Raw until tornix sets its own line; the open slave keeps the master readable while no
    // one else holds the device.
    termios tios;
    tcgetattr(sim.slave, &tios);
    cfmakeraw(&tios);
    tcsetattr(sim.slave, TCSANOW, &tios);
    sim.device = ttyname(sim.slave);
    // receive_request reads until nothing is left, which would hang on a blocking master;
    // write_all copes with a full queue by polling.
    fcntl(sim.master, F_SETFL, fcntl(sim.master, F_GETFL) | O_NONBLOCK);
    // A program started from here must not inherit either side, or the line would stay open after
    // close_line.
    fcntl(sim.master, F_SETFD, FD_CLOEXEC);
    fcntl(sim.slave, F_SETFD, FD_CLOEXEC);
    return 0;
}

// The record that holds the line: the first drive's.
static sim_t &line_of(sim_t &sim)
{
    return sim.line ? *sim.line : sim;
}

// Can be called again on a closed line: both descriptors are set to -1 and skipped the next time.
// main relies on this when it ends while the line is unplugged.
void close_line(sim_t &sim)
{
    if (serves_tcp(line_of(sim))) {
        tcp_close(line_of(sim));
        sim.master = sim.slave = -1;
        return;
    }
    if (sim.master >= 0)
        close(sim.master);
    if (sim.slave >= 0)
        close(sim.slave);
    sim.master = sim.slave = -1;
}

// Gives the drive its own libmodbus context, register map and reply pipe. On failure it returns
// with what was made so far, which free_unit in main releases.
int open_slave(sim_t &sim, bool debug)
{
    const rs485_config_t &rs485 = sim.config.rs485;
    const QByteArray parity = rs485.parity.toLatin1();
    // A TCP line has no rate or format: the context only builds the replies, at any rate.
    const bool serial = rs485.baudRate > 0;
    // The context is never connected: it opens no device itself and works on the descriptor set
    // below.
    sim.ctx = modbus_new_rtu(serial ? sim.device.constData() : "tcp",
                             serial ? rs485.baudRate : 19200, parity.isEmpty() ? 'N' : parity.at(0),
                             serial ? rs485.dataBits : 8, serial ? rs485.stopBits : 1);
    if (!sim.ctx)
        return error("modbus_new_rtu: %s", modbus_strerror(errno));
    modbus_set_debug(sim.ctx, debug);
    if (modbus_set_slave(sim.ctx, rs485.slaveAddress) < 0)
        return error("slave address %d: %s", rs485.slaveAddress, modbus_strerror(errno));
    modbus_set_socket(sim.ctx, sim.master);
    // libmodbus sleeps this long before an exception of its own; a drive answers at once.
    modbus_set_response_timeout(sim.ctx, 0, 1);
    // 65536 entries in each of the four tables, so every 16-bit address has a place in the map.
    sim.map = modbus_mapping_new(0x10000, 0x10000, 0x10000, 0x10000);
    if (!sim.map)
        return error("modbus_mapping_new: %s", modbus_strerror(errno));
    int pipeFds[2];
    // Non-blocking, so that capture_reply gets an empty read instead of hanging when modbus_reply
    // wrote nothing.
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) < 0)
        return error("pipe: %s", strerror(errno));
    sim.replyRead = pipeFds[0];
    sim.replyWrite = pipeFds[1];
    return 0;
}

void unplug(sim_t &sim, int replugMs)
{
    // The link goes while the pseudo-terminal is still open: until then no other process can be
    // given the same device name, which remove_link compares.
    if (!sim.link.isEmpty())
        remove_link(sim);
    close_line(sim);
    // A piece of a request from the old line must not become the head of the first one on the new
    // line.
    sim.incoming.clear();
    modbus_set_socket(sim.ctx, -1);
    sim.unplugged = true;
    // With 0 no time is set and the line stays out until a command. The cast below comes before
    // the multiplication because 5000 ms is already 5000000000 ns, too much for 32 bits.
    sim.replugDue = replugMs > 0;
    sim.replugAt = add_ns(now(), static_cast<int64_t>(replugMs) * 1000000);
}

int replug(sim_t &sim)
{
    // On failure the record still says unplugged, and a timed replug stays due, so the next pass
    // of wait_unplugged tries again.
    if (open_line(sim) < 0)
        return -1;
    modbus_set_socket(sim.ctx, sim.master);
    sim.unplugged = false;
    sim.replugDue = false;
    if (!sim.link.isEmpty() && make_link(sim) < 0)
        return -1;
    say("replug device %s", sim.device.constData());
    return 0;
}

int64_t char_ns(const rs485_config_t &rs485)
{
    // At 9600 baud with 10 bits to a character this gives 10 * 1000000000 / 9600 = 1041666 ns.
    const int64_t bits = bits_per_char(rs485);
    return rs485.baudRate > 0 ? bits * NS_PER_SECOND / rs485.baudRate : 0;
}

// FRAME needs room for two more bytes after LENGTH. For 01 03 00 00 00 0A the CRC is 0xCDC5, so C5
// and then CD are appended.
void append_crc(uint8_t *frame, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; i++) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
}

int capture_reply(sim_t &sim, const uint8_t *req, int length, uint8_t *reply, int size)
{
    // modbus_reply writes to whatever descriptor the context holds. It is lent the pipe for this
    // one call and gets the master back even when the reply failed.
    modbus_set_socket(sim.ctx, sim.replyWrite);
    if (modbus_reply(sim.ctx, req, length, sim.map) < 0)
        error("reply failed: %s", modbus_strerror(errno));
    modbus_set_socket(sim.ctx, sim.master);
    const ssize_t n = read(sim.replyRead, reply, static_cast<size_t>(size));
    return n > 0 ? static_cast<int>(n) : 0;
}

// Works on a copy because append_crc writes behind the data, where a received frame holds the CRC
// to compare with.
static uint16_t crc16(const uint8_t *frame, int length)
{
    uint8_t crc[2];
    uint8_t copy[MODBUS_RTU_MAX_ADU_LENGTH + 2];
    memcpy(copy, frame, static_cast<size_t>(length));
    append_crc(copy, length);
    memcpy(crc, copy + length, 2);
    return static_cast<uint16_t>(crc[0] | crc[1] << 8);
}

static bool crc_good(const uint8_t *frame, int length)
{
    // Four bytes are the least a frame can have: unit, function and the two of the CRC.
    return length >= 4 && crc16(frame, length - 2) == (frame[length - 2] | frame[length - 1] << 8);
}

// The length of the request at the start of BYTES, 0 while too little has come to tell; a
// function of no known layout ends at the first CRC that fits.
static int request_length(const uint8_t *bytes, int have)
{
    if (have < 2)
        return 0;
    switch (bytes[1]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        // Unit, function, two bytes of address, two of count or value, two of CRC.
        return 8;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // Byte 6 counts the data bytes. Two registers make it 4, so the frame is 7 + 4 + 2 = 13
        // bytes long.
        return have < 7 ? 0 : 9 + bytes[6];
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        // The same with a longer head: the byte count is at index 10, and one written register
        // gives 11 + 2 + 2 = 15.
        return have < 11 ? 0 : 13 + bytes[10];
    default:
        for (int n = 4; n <= have && n <= MODBUS_RTU_MAX_ADU_LENGTH; n++) {
            if (crc_good(bytes, n))
                return n;
        }
        // With a full frame's worth of bytes and no CRC that fits, the largest length is returned;
        // the caller's CRC check then fails and drops everything, instead of waiting for more.
        return have >= MODBUS_RTU_MAX_ADU_LENGTH ? MODBUS_RTU_MAX_ADU_LENGTH : 0;
    }
}

static void print_frame(const char *what, const uint8_t *bytes, int length)
{
    QByteArray text;
    for (int i = 0; i < length; i++)
        text += "[" + QByteArray::number(bytes[i], 16).toUpper().rightJustified(2, '0') + "]";
    say("%s %s", what, text.constData());
}

// A unit that the line serves: this drive, another of the line, or a broadcast.
static bool line_serves(const sim_t &sim, int unit)
{
    bool served = unit == sim.config.rs485.slaveAddress || unit == MODBUS_BROADCAST_ADDRESS;
    for (const sim_t *other : sim.units)
        served = served || unit == other->config.rs485.slaveAddress;
    return served;
}

static int receive_tcp_request(sim_t &sim, uint8_t *req, int size)
{
    int length;
    while ((length = tcp_take_request(sim, req, size)) > 0) {
        if (sim.debug)
            print_frame("<", req, length);
        if (line_serves(sim, req[0]))
            return length;
        if (sim.verbose)
            say("request for unit %d ignored", req[0]);
    }
    return 0;
}

int receive_request(sim_t &sim, uint8_t *req, int size)
{
    if (serves_tcp(sim))
        return receive_tcp_request(sim, req, size);
    uint8_t buffer[512];
    ssize_t n;
    // Empties the master first, so requests sent back to back pile up in incoming and are then
    // handed out one per call.
    while (sim.master >= 0 && (n = read(sim.master, buffer, sizeof buffer)) > 0) {
        sim.incoming.append(reinterpret_cast<const char *>(buffer), static_cast<int>(n));
        sim.incomingAt = now();
    }
    while (!sim.incoming.isEmpty()) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(sim.incoming.constData());
        const int have = static_cast<int>(sim.incoming.size());
        const int length =
            plays_hy(sim) ? hy_request_length(bytes, have) : request_length(bytes, have);
        // The frame is not complete yet. The bytes stay for the next call, unless nothing has been
        // added to them for 100 ms.
        if (length == 0 || length > sim.incoming.size()) {
            // A piece of a frame that the rest never followed: the line was quiet too long.
            // Whole requests that waited behind a late one are no such piece.
            if (ms_until(add_ns(sim.incomingAt, 100000000)) == 0) {
                if (sim.verbose)
                    say("bad request: %d bytes and silence", static_cast<int>(sim.incoming.size()));
                sim.incoming.clear();
            }
            return 0;
        }
        if (sim.debug)
            print_frame("<", bytes, length);
        // The length was worked out from bytes that may be damaged, so where the next frame starts
        // is unknown and nothing behind this one can be kept.
        if (!crc_good(bytes, length)) {
            if (sim.verbose)
                say("bad request: CRC");
            sim.incoming.clear();
            return 0;
        }
        const int unit = bytes[0];
        if (!line_serves(sim, unit)) {
            if (sim.verbose)
                say("request for unit %d ignored", unit);
            sim.incoming.remove(0, length);
            continue;
        }
        if (length > size) {
            sim.incoming.clear();
            return 0;
        }
        // The copy comes before the removal, because bytes points into incoming.
        memcpy(req, bytes, static_cast<size_t>(length));
        sim.incoming.remove(0, length);
        return length;
    }
    return 0;
}

void write_all(sim_t &sim, const uint8_t *bytes, int length, bool socket)
{
    int done = 0;
    while (done < length && sim.master >= 0) {
        const size_t left = static_cast<size_t>(length - done);
        // A socket is sent to without SIGPIPE: a client that went away is a lost reply.
        const ssize_t n = socket ? send(sim.master, bytes + done, left, MSG_NOSIGNAL)
                                 : write(sim.master, bytes + done, left);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd fd = {sim.master, POLLOUT, 0};
        // The queue is full: wait up to 100 ms for room, then give the rest of the reply up.
        if (n < 0 && errno == EAGAIN && poll(&fd, 1, 100) > 0)
            continue;
        error("reply lost: %s", strerror(errno));
        return;
    }
}

static void write_line(sim_t &sim, const uint8_t *bytes, int length)
{
    // The TCP connection is kept in the line's record, so a second drive writes through the first
    // one's.
    if (serves_tcp(line_of(sim))) {
        tcp_write(line_of(sim), bytes, length);
        return;
    }
    write_all(sim, bytes, length, false);
}

static int64_t wire_ns(const sim_t &sim, int bytes)
{
    // charNs stays 0 without --line-timing, and then every wire time is 0.
    return sim.charNs * bytes;
}

void send_reply(sim_t &sim, const uint8_t *reply, int length, int requestLength,
                const timespec &received, int lateMs)
{
    // At 1041666 ns a character, an 8-byte request and a 7-byte reply put the due time 15 *
    // 1041666 ns, about 15.6 ms, after RECEIVED.
    const timespec due = add_ns(received, wire_ns(sim, requestLength + length) +
                                              static_cast<int64_t>(lateMs) * 1000000);
    if (lateMs > 0) {
        pollfd fd = {sim.master, POLLIN, 0};
        int n;
        // A signal that is not a stop restarts the wait with the time that remains. Only 0, the
        // time-out, means the master kept quiet; a new request, a hang-up or a stop drops the
        // reply.
        while ((n = poll(&fd, 1, ms_until(due))) < 0 && errno == EINTR && !stopFlag) {
        }
        if (n != 0) {
            say("slow reply dropped");
            return;
        }
    } else {
        sleep_until(due);
    }
    write_line(sim, reply, length);
    if (lateMs > 0)
        say("slow reply sent");
}

// A request, or a piece of one, has come in since the last was taken.
static bool master_spoke(const sim_t &sim)
{
    const sim_t &line = sim.line ? *sim.line : sim;
    pollfd fd = {sim.master, POLLIN, 0};
    // Bytes may be in either of two places: already read into the line's buffer, which the first
    // drive holds, or still waiting in the kernel.
    return !line.incoming.isEmpty() || poll(&fd, 1, 0) > 0;
}

static int64_t ns_until(const timespec &ts)
{
    const timespec t = now();
    // Negative once the time has passed, which ends the wait in send_paced.
    return static_cast<int64_t>(ts.tv_sec - t.tv_sec) * NS_PER_SECOND + (ts.tv_nsec - t.tv_nsec);
}

int send_paced(sim_t &sim, const uint8_t *reply, int length, int requestLength,
               const timespec &received, int64_t paceNs)
{
    if (paceNs <= 0) {
        sleep_until(add_ns(received, wire_ns(sim, requestLength + length)));
        write_line(sim, reply, length);
        return length;
    }
    // The first byte as the line would bring it, right after the request.
    timespec due = add_ns(received, wire_ns(sim, requestLength + 1));
    for (int sent = 0; sent < length; sent++) {
        int64_t left;
        // Every wake-up checks all the conditions again, so a stop or a new request cuts the pause
        // short. The test after the loop then tells which way it ended.
        while (!stopFlag && sim.master >= 0 && !master_spoke(sim) && (left = ns_until(due)) > 0) {
            const timespec wait = {static_cast<time_t>(left / NS_PER_SECOND),
                                   static_cast<long>(left % NS_PER_SECOND)};
            pollfd fd = {sim.master, POLLIN, 0};
            ppoll(&fd, 1, &wait, nullptr);
        }
        if (stopFlag || sim.master < 0 || master_spoke(sim))
            return sent;
        write_line(sim, reply + sent, 1);
        // Counted from the last due time and not from now, so small delays do not add up: at 5 ms
        // the bytes are due at t, t + 5, t + 10.
        due = add_ns(due, paceNs);
    }
    return length;
}

void wait_drained(const sim_t &sim)
{
    const timespec first = {0, 20000000};
    const timespec pause = {0, 1000000};
    nanosleep(&first, nullptr);
    // 1000 rounds of 1 ms bound the wait when nobody reads. A failing ioctl ends it as well.
    for (int i = 0; i < 1000; i++) {
        int queued = 0;
        if (ioctl(sim.slave, FIONREAD, &queued) < 0 || queued == 0)
            return;
        nanosleep(&pause, nullptr);
    }
}
