// The simulated drive's shared record and the helpers that every part of it uses.
#ifndef TORNIX_SIM_H
#define TORNIX_SIM_H

#include "config.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <modbus.h>

static const double DEFAULT_ACCEL = 3000.0;
static const int64_t NS_PER_SECOND = 1000000000;

// The faults, in the order of their counts: those that hit a request, the trip, and the kinds
// that came later, after it, so that the summary line only grows at its end.
enum fault_kind_t {
    FAULT_NONE,
    FAULT_NO_REPLY,
    FAULT_CRC,
    FAULT_EXCEPTION,
    FAULT_SLOW,
    FAULT_GARBAGE,
    FAULT_UNPLUG,
    FAULT_TRIP,
    FAULT_TRICKLE,
    FAULT_LONG,
    FAULT_ECHO,
    FAULT_LATE,
    FAULT_KINDS
};

// A fault waiting for requests: it hits the next COUNT requests at ADDRESS (any when -1).
struct fault_t {
    int kind = FAULT_NONE;
    int count = 1;
    int address = -1;
    int ms = -1;        // slow, late: how late; trickle: the pause between two bytes; unplug:
                        // replug delay (0 stays unplugged)
    int code = -1;      // exception code
    bool after = false; // unplug: once the request is answered
};

// Random faults: each request is hit with the probability RATE by a kind drawn by weight.
struct random_t {
    bool on = false;
    uint64_t seed = 0;
    uint64_t state = 0;
    double rate = 0.0;
    int weights[FAULT_KINDS] = {};
    int total = 0;
};

// What the drive holds of tornix's writes, and the spindle that it plays.
struct spindle_t {
    uint16_t speedWord = 0;
    // The speed word is two's complement and its sign gives the direction ([SpindleRpmIn]
    // Signed, or a model whose reference is signed).
    bool signedWord = false;
    // The run command as the control words or coils give it, before the speed word's sign:
    // 1 forward, -1 reverse, 0 stop.
    int command = 0;
    // DirectionAddress: the last run/stop word was a run word; the last direction word was
    // ReverseValue.
    bool runWord = false;
    bool reverseWord = false;
    // StartSequence: how many of its words have come in order since the last stop, trip or
    // restart; all of them enable operation, and then a run word runs.
    int sequenceStep = 0;
    int direction = 0; // 1 forward, -1 reverse, 0 stopped
    double rpm = 0.0;  // signed by direction
    double accel = DEFAULT_ACCEL;
    double reported = 0.0; // the target last announced as reached
    int faultResets = 0;
    timespec last = {0, 0};
};

// The four tables of a Modbus slave.
enum table_t { TABLE_REGISTERS, TABLE_INPUT_REGISTERS, TABLE_COILS, TABLE_DISCRETE_INPUTS, TABLES };

// A register, input register, coil or discrete input of the drive, named as --set names it.
struct place_t {
    int table = TABLE_REGISTERS;
    int address = -1;
};

// A bit table: its values are 0 or 1.
inline bool is_bit_table(int table)
{
    return table == TABLE_COILS || table == TABLE_DISCRETE_INPUTS;
}

struct model_t;

struct sim_t {
    main_config_t config;
    // --model: the drive whose manual the simulated drive follows; null: the configuration alone.
    const model_t *model = nullptr;
    QVector<user_config_t> users;
    modbus_t *ctx = nullptr;
    modbus_mapping_t *map = nullptr;
    int master = -1;
    int slave = -1;
    // modbus_reply writes here, so that a reply can be held, spoilt or dropped before it goes.
    int replyRead = -1;
    int replyWrite = -1;
    QByteArray device;
    QByteArray link;
    QByteArray control;
    int controlFd = -1;
    bool controlIsStdin = false;
    QByteArray controlBuffer;
    bool verbose = false;
    bool debug = false;
    spindle_t spindle;

    // --strict: only what exists[table][address] is answered, every other address gets
    // exception 2; empty when every address exists.
    QVector<QVector<bool>> exists;

    // The request that is coming in, until it is whole.
    QByteArray incoming;
    timespec incomingAt = {0, 0};

    // Line timing: nanoseconds of one character on the configured line, 0 when off.
    int64_t charNs = 0;

    QVector<fault_t> armed;
    random_t random;
    int counts[FAULT_KINDS] = {};
    int64_t requests = 0;
    QVector<int64_t> requestsAt;
    // A pass is the requests from one speed-word write to the next: the number of the last
    // speed-word write's request, and the requests of the last whole pass (0 before one).
    int64_t passStart = 0;
    int64_t passRequests = 0;

    bool unplugged = false;
    bool replugDue = false;
    timespec replugAt = {0, 0};

    bool tripped = false;
    // The code of the last trip, kept after the reset as a drive's last-fault register keeps it.
    int tripCode = 0;
    place_t faultParam;

    // A model's own state (its state machine's, in its own encoding) and the control word that
    // it last took, for the edges that it acts on.
    int modelState = 0;
    uint16_t modelWord = 0;

    // The drive's communication-loss stop: no request for commTimeoutMs stops the spindle
    // (0: off); lastRequest is when the last one addressed to this drive came.
    int commTimeoutMs = 0;
    timespec lastRequest = {0, 0};
    int commLosses = 0;

    // Several drives on one line: the first one's record holds the line and lists every unit
    // (itself first); each other one points to it. Empty and null for a drive alone.
    QVector<sim_t *> units;
    sim_t *line = nullptr;
    // Off the bus: its requests go unanswered, as a drive switched off or unplugged from the
    // pair.
    bool muted = false;
    // "unit N: " before its lines when it shares the line, empty alone.
    QByteArray prefix;

    // --tcp: Modbus TCP on a loopback address in place of the pseudo-terminal. The master side
    // is then the client's connection (-1 while there is none), which comes on the listener.
    QString tcpHost;
    int tcpPort = 0;
    int listener = -1;
    // The transaction of the request being answered, and its reply until it is whole.
    uint16_t tcpTid = 0;
    QByteArray tcpReply;
};

// The line is Modbus TCP, not the pseudo-terminal.
inline bool serves_tcp(const sim_t &sim)
{
    return !sim.tcpHost.isEmpty();
}

// The unit whose lines say() is printing now, or null.
extern const sim_t *speaking;

// Set by SIGTERM, SIGINT and SIGHUP: the serve loop ends, a held reply goes no longer.
extern volatile sig_atomic_t stopFlag;

// One line on standard output.
__attribute__((format(printf, 1, 2))) void say(const char *format, ...);

// One line on standard error, after "tornix-sim: "; -1.
__attribute__((format(printf, 1, 2))) int error(const char *format, ...);

// The monotonic clock.
double monotonic_seconds(const timespec &ts);

timespec now();

timespec add_ns(timespec ts, int64_t ns);

// Sleeps until TS on the monotonic clock; a stop request ends the sleep.
void sleep_until(const timespec &ts);

// Milliseconds from now until TS, rounded up, 0 when past.
int ms_until(const timespec &ts);

// Decimal, or hexadecimal after 0x, as in the configuration.
int parse_number(const QString &text, int &number);

// A number within [LOW, HIGH], blanks around it allowed.
int parse_in_range(const QString &text, int low, int high, int &number);

// A 16-bit field of a frame, high byte first.
uint16_t word_at(const uint8_t *p);

#endif
