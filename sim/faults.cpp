// The faults: armed ones, random ones, their counts, and the answer that a request gets.
#include "faults.h"
#include "drive-model.h"
#include "hy-drive.h"
#include "hy-frame.h"
#include "line.h"

#include <cstring>

// Later than libmodbus's default response time-out of 0.5 s.
static const int DEFAULT_SLOW_MS = 700;
// Within libmodbus's default byte time-out of 0.5 s: each byte keeps a plain master reading.
static const int DEFAULT_TRICKLE_MS = 450;
// The byte count that a hostile slave claimed for a read of one register; with the header and
// the CRC the frame still fits a Modbus RTU frame of 256 bytes.
static const int OVER_LONG_COUNT = 250;
// Replug delay of an unplug that hits a request; the unplug command names its own.
static const int DEFAULT_REPLUG_MS = 100;
// SLAVE_OR_SERVER_FAILURE, what a drive answers when it cannot do what it was asked.
static const int DEFAULT_EXCEPTION_CODE = 4;

// What a disturbed line delivers: an idle line's 0xFF bytes. libmodbus takes the first five as
// a frame from another slave and fails at once; the rest, and the real reply behind them, are
// left in the master's input.
static const uint8_t NOISE[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static const char *const faultNames[FAULT_KINDS] = {"none",    "no-reply", "crc",    "exception",
                                                    "slow",    "garbage",  "unplug", "trip",
                                                    "trickle", "long",     "echo",   "late"};

// A kind that a request can get; a trip comes by command only.
static bool request_fault(int kind)
{
    return kind != FAULT_NONE && kind != FAULT_TRIP && kind < FAULT_KINDS;
}

static int fault_kind(const QString &name)
{
    for (int kind = 0; kind < FAULT_KINDS; kind++) {
        if (request_fault(kind) && name == QLatin1String(faultNames[kind]))
            return kind;
    }
    return FAULT_NONE;
}

static bool read_function(int function)
{
    return function >= MODBUS_FC_READ_COILS && function <= MODBUS_FC_READ_INPUT_REGISTERS;
}

static bool write_function(int function)
{
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// An over-long reply needs a read, a wrong echo a write: such a fault waits for one.
static bool fault_fits(int kind, int function)
{
    if (kind == FAULT_LONG)
        return read_function(function);
    if (kind == FAULT_ECHO)
        return write_function(function);
    return true;
}

int parse_fault(const QString &text, fault_t &fault)
{
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || (fault.kind = fault_kind(words[0])) == FAULT_NONE)
        return error("a fault no-reply, crc, exception, slow, garbage, unplug, trickle, long, echo "
                     "or late expected: %s",
                     qPrintable(text));
    int i = 1;
    if (i < words.size() && words[i][0].isDigit()) {
        if (parse_in_range(words[i], 1, 1000000000, fault.count) < 0)
            return error("a count from 1 expected: %s", qPrintable(text));
        i++;
    }
    while (i < words.size()) {
        const QString &word = words[i++];
        if (word == "after" && fault.kind == FAULT_UNPLUG) {
            fault.after = true;
            continue;
        }
        const QString value = i < words.size() ? words[i++] : QString();
        int ok = -1;
        if (word == "at")
            ok = parse_in_range(value, 0, 0xFFFF, fault.address);
        else if (word == "ms")
            ok = parse_in_range(value, 0, 600000, fault.ms);
        else if (word == "code" && fault.kind == FAULT_EXCEPTION)
            ok = parse_in_range(value, 1, 255, fault.code);
        if (ok < 0)
            return error("at ADDRESS, ms MS, code CODE or after expected: %s", qPrintable(text));
    }
    return 0;
}

void arm_fault(sim_t &sim, const fault_t &fault)
{
    sim.armed.append(fault);
    QByteArray extra;
    if (fault.address >= 0)
        extra += " at 0x" + QByteArray::number(fault.address, 16).toUpper().rightJustified(4, '0');
    if (fault.ms >= 0)
        extra += " ms " + QByteArray::number(fault.ms);
    if (fault.code >= 0)
        extra += " code " + QByteArray::number(fault.code);
    if (fault.after)
        extra += " after";
    say("armed %s %d%s", faultNames[fault.kind], fault.count, extra.constData());
}

static uint64_t next_random(random_t &random)
{
    // splitmix64: the same seed gives the same faults on the same requests.
    uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int parse_random(const QStringList &words, random_t &random)
{
    random_t r;
    bool ok = false;
    if (words.size() < 2)
        return error("random SEED RATE [KIND=WEIGHT...] expected");
    r.seed = words[0].toULongLong(&ok, 0);
    if (!ok)
        return error("a seed expected: %s", qPrintable(words[0]));
    r.rate = words[1].toDouble(&ok);
    if (!ok || !(r.rate >= 0.0 && r.rate <= 1.0))
        return error("a rate from 0 to 1 expected: %s", qPrintable(words[1]));
    if (words.size() == 2) {
        r.weights[FAULT_CRC] = r.weights[FAULT_EXCEPTION] = r.weights[FAULT_GARBAGE] = 1;
    }
    for (int i = 2; i < words.size(); i++) {
        const int kind = fault_kind(words[i].section('=', 0, 0));
        int weight = 0;
        if (kind == FAULT_NONE || !words[i].contains('=') ||
            parse_in_range(words[i].section('=', 1), 0, 1000000, weight) < 0)
            return error("KIND=WEIGHT expected: %s", qPrintable(words[i]));
        r.weights[kind] = weight;
    }
    for (int kind = 0; kind < FAULT_KINDS; kind++)
        r.total += r.weights[kind];
    if (r.total == 0)
        return error("every weight is 0");
    r.on = true;
    r.state = r.seed;
    random = r;
    return 0;
}

void announce_random(const sim_t &sim)
{
    const random_t &r = sim.random;
    QByteArray kinds;
    for (int kind = 0; kind < FAULT_KINDS; kind++) {
        if (request_fault(kind) && r.weights[kind] > 0)
            kinds += QByteArray(" ") + faultNames[kind] + "=" + QByteArray::number(r.weights[kind]);
    }
    say("random seed %llu rate %g%s", static_cast<unsigned long long>(r.seed), r.rate,
        kinds.constData());
}

// The fault that this request gets: the first armed one that wants it, else maybe a random one
// (none when the kind drawn does not fit it).
static fault_t take_fault(sim_t &sim, int function, int address)
{
    for (int i = 0; i < sim.armed.size(); i++) {
        fault_t &armed = sim.armed[i];
        if ((armed.address >= 0 && armed.address != address) || !fault_fits(armed.kind, function))
            continue;
        const fault_t fault = armed;
        if (--armed.count == 0)
            sim.armed.remove(i);
        return fault;
    }
    fault_t fault;
    random_t &r = sim.random;
    if (!r.on || static_cast<double>(next_random(r) >> 11) * 0x1.0p-53 >= r.rate)
        return fault;
    int pick = static_cast<int>(next_random(r) % static_cast<uint64_t>(r.total));
    for (int kind = 0; kind < FAULT_KINDS; kind++) {
        if (pick < r.weights[kind]) {
            fault.kind = kind;
            break;
        }
        pick -= r.weights[kind];
    }
    if (!fault_fits(fault.kind, function))
        fault.kind = FAULT_NONE;
    return fault;
}

static void note_fault(sim_t &sim, int kind, int function, int address)
{
    sim.counts[kind]++;
    say("fault %s 0x%02X 0x%04X (count %d)", faultNames[kind], function, address & 0xFFFF,
        sim.counts[kind]);
}

// An exception reply; a broadcast gets none.
static void send_exception(sim_t &sim, const uint8_t *req, int length, int code,
                           const timespec &received)
{
    if (req[0] == MODBUS_BROADCAST_ADDRESS)
        return;
    uint8_t reply[5] = {req[0], static_cast<uint8_t>(req[1] | 0x80), static_cast<uint8_t>(code)};
    append_crc(reply, 3);
    send_reply(sim, reply, sizeof reply, length, received, 0);
}

// The exception that the drive itself answers before it carries anything out: 1 for a
// function it does not know, 3 for a write whose byte count does not match its quantity
// (libmodbus checks that of function 16 only), 2 under --strict for an address that it lacks;
// 0 for none. Another quantity out of range is left to libmodbus, which answers 3.
static int drive_exception(const sim_t &sim, const uint8_t *req)
{
    const int function = req[1];
    const int address = word_at(req + 2);
    int count = word_at(req + 4);
    const int table = function_table(function);
    if (table < 0)
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    if (function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER)
        count = 1;
    if ((function == MODBUS_FC_WRITE_MULTIPLE_COILS && req[6] != (count + 7) / 8) ||
        (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && req[6] != 2 * count))
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    const int most = is_bit_table(table) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
    if (count < 1 || count > most)
        return 0;
    if (!addresses_exist(sim, table, address, count))
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    return 0;
}

// A hostile slave's answer to a read: a byte count of 250 and as many data bytes, the table from
// the address on (125 registers or 2000 bits), and a good CRC. Its length.
static int over_long_reply(const sim_t &sim, const uint8_t *req, uint8_t *reply)
{
    const int table = function_table(req[1]);
    const int address = word_at(req + 2);
    reply[0] = req[0];
    reply[1] = req[1];
    reply[2] = OVER_LONG_COUNT;
    uint8_t *data = reply + 3;
    memset(data, 0, OVER_LONG_COUNT);
    if (is_bit_table(table)) {
        const uint8_t *bits = table == TABLE_COILS ? sim.map->tab_bits : sim.map->tab_input_bits;
        for (int i = 0; i < 8 * OVER_LONG_COUNT && address + i <= 0xFFFF; i++)
            data[i / 8] |= static_cast<uint8_t>((bits[address + i] != 0) << (i % 8));
    } else {
        const uint16_t *words =
            table == TABLE_INPUT_REGISTERS ? sim.map->tab_input_registers : sim.map->tab_registers;
        for (int i = 0; i < OVER_LONG_COUNT / 2 && address + i <= 0xFFFF; i++) {
            data[2 * i] = static_cast<uint8_t>(words[address + i] >> 8);
            data[2 * i + 1] = static_cast<uint8_t>(words[address + i] & 0xFF);
        }
    }
    append_crc(reply, 3 + OVER_LONG_COUNT);
    return 5 + OVER_LONG_COUNT;
}

// The reply to a write echoes another value: a coil's 0xFF00 as 0x0000 and back, otherwise
// the lowest bit of the value (of the quantity, for a write of several) flipped.
static void spoil_echo(uint8_t *reply, int length)
{
    if (length != 8)
        return;
    if (reply[1] == MODBUS_FC_WRITE_SINGLE_COIL)
        reply[4] ^= 0xFF;
    else
        reply[5] ^= 0x01;
    append_crc(reply, 6);
}

// A reply one byte at a time, and the line that tells how it went.
static void send_paced_reply(sim_t &sim, int kind, const uint8_t *reply, int n, int length,
                             const timespec &received, int64_t paceNs)
{
    const int sent = send_paced(sim, reply, n, length, received, paceNs);
    if (sent == n)
        say("%s reply sent", faultNames[kind]);
    else
        say("%s reply cut after %d of %d bytes", faultNames[kind], sent, n);
}

// The request writes the speed word (an HY drive's frequency): a pass of tornix begins.
static bool speed_write(const sim_t &sim, int function, int address)
{
    if (plays_hy(sim))
        return function == hyWriteFrequency;
    return (function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
            function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) &&
           address == sim.config.rpmIn.address;
}

void answer_request(sim_t &sim, const uint8_t *req, int length)
{
    timespec received = now();
    const bool hy = plays_hy(sim);
    const int function = req[1];
    const int address = hy ? hy_request_address(req) : length >= 4 ? word_at(req + 2) : -1;
    const int count = !hy && length >= 6 ? word_at(req + 4) : 0;

    sim.requests++;
    if (address >= 0)
        sim.requestsAt[address]++;
    if (speed_write(sim, function, address)) {
        if (sim.passStart > 0)
            sim.passRequests = sim.requests - sim.passStart;
        sim.passStart = sim.requests;
    }
    const fault_t fault = take_fault(sim, function, address);

    // Faults of requests that the drive never carries out.
    switch (fault.kind) {
    case FAULT_NO_REPLY:
        note_fault(sim, fault.kind, function, address);
        return;
    case FAULT_UNPLUG:
        if (fault.after)
            break;
        note_fault(sim, fault.kind, function, address);
        unplug(sim, fault.ms >= 0 ? fault.ms : DEFAULT_REPLUG_MS);
        return;
    case FAULT_EXCEPTION:
        note_fault(sim, fault.kind, function, address);
        send_exception(sim, req, length, fault.code > 0 ? fault.code : DEFAULT_EXCEPTION_CODE,
                       received);
        return;
    }

    // A drive busy with something else: it takes the request up late, and whatever comes
    // meanwhile waits on the line behind it.
    if (fault.kind == FAULT_LATE) {
        received = add_ns(
            received, static_cast<int64_t>(fault.ms >= 0 ? fault.ms : DEFAULT_SLOW_MS) * 1000000);
        sleep_until(received);
    }

    // An HY drive answers no exception: what it does not know goes unanswered.
    const int exception = hy            ? 0
                          : length >= 8 ? drive_exception(sim, req)
                                        : MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    if (exception > 0) {
        if (sim.verbose)
            say("exception %d to function 0x%02X at 0x%04X", exception, function, address & 0xFFFF);
        send_exception(sim, req, length, exception, received);
        return;
    }

    uint8_t reply[sizeof NOISE + MODBUS_RTU_MAX_ADU_LENGTH];
    move_spindle(sim);
    int n = hy ? hy_answer(sim, req, length, reply + sizeof NOISE)
               : capture_reply(sim, req, length, reply + sizeof NOISE, MODBUS_RTU_MAX_ADU_LENGTH);
    // A request that libmodbus refused changed nothing, so the drive does nothing either.
    const bool refused = !hy && n >= 2 && (reply[sizeof NOISE + 1] & 0x80) != 0;
    if (refused && sim.verbose)
        say("exception %d to function 0x%02X at 0x%04X", reply[sizeof NOISE + 2], function,
            address & 0xFFFF);
    if (!refused && !hy)
        request_done(sim, req, length, function, address, count);
    uint8_t *start = reply + sizeof NOISE;
    switch (fault.kind) {
    case FAULT_CRC:
        if (n > 0)
            start[n - 1] ^= 0xFF;
        break;
    case FAULT_GARBAGE:
        start = reply;
        memcpy(start, NOISE, sizeof NOISE);
        n += static_cast<int>(sizeof NOISE);
        break;
    case FAULT_TRICKLE:
    case FAULT_LONG:
        if (!refused && !hy && read_function(function))
            n = over_long_reply(sim, req, start);
        break;
    case FAULT_ECHO:
        if (!refused && !hy)
            spoil_echo(start, n);
        break;
    }
    if (fault.kind != FAULT_NONE && fault.kind != FAULT_UNPLUG)
        note_fault(sim, fault.kind, function, address);
    if (n > 0 && fault.kind == FAULT_TRICKLE)
        send_paced_reply(sim, fault.kind, start, n, length, received,
                         static_cast<int64_t>(fault.ms >= 0 ? fault.ms : DEFAULT_TRICKLE_MS) *
                             1000000);
    else if (n > 0 && fault.kind == FAULT_LONG)
        send_paced_reply(sim, fault.kind, start, n, length, received, sim.charNs);
    else if (n > 0)
        send_reply(sim, start, n, length, received,
                   fault.kind == FAULT_SLOW ? (fault.ms >= 0 ? fault.ms : DEFAULT_SLOW_MS) : 0);
    if (n > 0 && fault.kind == FAULT_LATE)
        say("late reply sent");
    // Pulled out once the master has read its answer: its next request fails.
    if (fault.kind == FAULT_UNPLUG) {
        wait_drained(sim);
        note_fault(sim, fault.kind, function, address);
        unplug(sim, fault.ms >= 0 ? fault.ms : DEFAULT_REPLUG_MS);
    }
}

void print_faults(const sim_t &sim)
{
    QByteArray counts;
    for (int kind = FAULT_NO_REPLY; kind < FAULT_KINDS; kind++)
        counts += QByteArray(" ") + faultNames[kind] + "=" + QByteArray::number(sim.counts[kind]);
    say("faults requests=%lld%s", static_cast<long long>(sim.requests), counts.constData());
}
