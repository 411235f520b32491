// The read and write passes against a real libmodbus RTU slave on a pseudo-terminal.
#include "commission.h"
#include "component.h"
#include "drive.h"
#include "globals.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the component's read, write, stop and probe passes over a pseudo-terminal against a Modbus
// RTU slave that a second thread serves, and checks what went over the line, what the pins hold
// and what was printed. The fixture builds both ends, one configuration and plain memory for the
// pins; a test then sets registers, coils and faults, calls a pass and compares the slave's log
// with the expected requests in order. The log, the faults and the register tables are shared
// between the two threads under one mutex. take_requests empties the log, so it must be called
// between passes that are judged apart. The success counter, the debug flag and the remembered
// coil state live outside the fixture, so they are set back before each test.
static const int SLAVE_ADDRESS = 7;
// A late reply comes well after the master's response time-out (0.5 s by default).
static const int64_t LATE_REPLY_NS = 800000000;

// What reached the slave: for writes the value written (a coil as 0 or 1), for reads 0.
struct request_t {
    // The Modbus function code as it stood in the frame.
    int function;
    int address;
    // Coils or registers asked for or written; 1 for function codes 5 and 6, whose frames carry no
    // count.
    int count;
    // For function codes 15 and 16 this holds the first coil or register of the data alone, so a
    // write of several values is not fully checked by comparing requests.
    int value;
};

// Lets EXPECT_EQ compare whole vectors of requests. All four fields count, so an expected read
// must carry value 0 and its true count.
static bool operator==(const request_t &a, const request_t &b)
{
    return a.function == b.function && a.address == b.address && a.count == b.count &&
           a.value == b.value;
}

// googletest uses this to print a request when a comparison fails. The address is in hex as in the
// tables below; std::dec sets the stream back, because std::hex stays in force and would turn the
// count and the value into hex as well.
static std::ostream &operator<<(std::ostream &out, const request_t &r)
{
    return out << "{fc " << r.function << ", 0x" << std::hex << r.address << std::dec << ", n "
               << r.count << ", " << r.value << "}";
}

// The expected log entry for a read of a single coil or register. Reads of two or more are written
// out in full, as in {4, 0x0300, 2, 0}.
static request_t read_of(int function, int address)
{
    return {function, address, 1, 0};
}

// What serve does in place of the normal reply: an exception reply, no reply at all, the right
// reply too late, or a reply with a wrong check sum.
enum fault_kind_t { FAULT_NONE, FAULT_EXCEPTION, FAULT_SILENT, FAULT_LATE, FAULT_BAD_CRC };

// One planned fault. serve counts times down with each use, so 1 means the next request to that
// address fails and the one after it is answered normally.
struct fault_t {
    fault_kind_t kind;
    int times; // -1: every time
    // The Modbus exception code to send; looked at for FAULT_EXCEPTION alone and 0 for the other
    // kinds.
    int exception;
};

// All that the test thread and the slave thread share. The two atomics may be used without the
// lock; the thread gets a plain pointer to this, so it must be joined before the fixture goes
// away.
struct slave_t {
    // The end the slave reads and writes through its own descriptor; -1 until openpty has filled
    // it.
    int ptyMaster = -1;
    // Kept open for the whole test although nothing here reads from it, so that the
    // pseudo-terminal keeps an open far end whether or not a master has the device open.
    int ptySlave = -1;
    // Path of the slave end, which the master opens like a serial port.
    std::string device;
    modbus_t *server = nullptr;
    modbus_mapping_t *mapping = nullptr;
    std::thread thread;
    // Set once, in TearDown; serve looks at it between two receives.
    std::atomic<bool> stop{false};
    // Raised after a late reply has been written, so a test that sees the count rise knows the
    // bytes are already on the line.
    std::atomic<int> lateReplies{0};
    std::mutex lock; // guards requests, faults and mapping
    // In order of arrival, refused and unanswered requests included.
    std::vector<request_t> requests;
    std::map<int, fault_t> faults; // by address
    // A read of more addresses than this is refused as an address it does not have; 0: none.
    int readsUpTo = 0;
    // Called with each request as it comes, before the reply (a change of the pins meanwhile).
    std::function<void(const request_t &)> onRequest;
};

// Two bytes, high byte first, as Modbus sends its addresses and values: 0x09 0xC4 gives 0x09C4,
// which is 2500.
static int word_at(const uint8_t *frame)
{
    return frame[0] << 8 | frame[1];
}

// Turns a received RTU frame into a log entry. Byte 0 is the unit, byte 1 the function, bytes 2
// and 3 the address; what follows depends on the function. The frame has passed modbus_receive, so
// its length and check sum are not looked at again.
static request_t parse_request(const uint8_t *req)
{
    const int function = req[1];
    const int address = word_at(req + 2);
    switch (function) {
    case 0x05:
        // A single coil write sends 0xFF00 for on and 0x0000 for off, so the log gets 1 or 0 and
        // not the raw word.
        return {function, address, 1, word_at(req + 4) == 0xFF00 ? 1 : 0};
    case 0x06:
        return {function, address, 1, word_at(req + 4)};
    case 0x0F:
        // Bytes 4 and 5 are the count, byte 6 the number of data bytes, and the data starts at
        // byte 7. The first coil is the lowest bit of the first data byte.
        return {function, address, word_at(req + 4), req[7] & 1};
    case 0x10:
        // The layout of function code 15 again, but the data is registers: bytes 7 and 8 are the
        // first one.
        return {function, address, word_at(req + 4), word_at(req + 7)};
    }
    // Whatever is not a write handled above is logged as a read, where bytes 4 and 5 are the
    // count.
    return {function, address, word_at(req + 4), 0};
}

// The Modbus RTU check sum: start from 0xFFFF, mix in each byte at the low end, then shift right
// eight times, applying 0xA001 whenever a 1 falls out. It is needed here because libmodbus adds a
// correct check sum to its own replies and gives no way to spoil it.
static uint16_t crc16(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A well-formed reply to a one-register read whose check sum is wrong.
static void reply_bad_crc(slave_t *s, const request_t &r)
{
    // Copied out under the lock and sent after it is released, so the write to the terminal does
    // not hold up the test thread.
    uint16_t value;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Always the holding registers, and the frame below always says function 3, so this fault
        // fits single-register reads of function code 3 alone.
        value = s->mapping->tab_registers[r.address];
    }
    // Unit, function, two data bytes, then the register high byte first; the last two places stay
    // 0 until the check sum is filled in.
    uint8_t frame[7] = {SLAVE_ADDRESS, 0x03, 2, uint8_t(value >> 8), uint8_t(value)};
    // Flipping all sixteen bits makes sure the sum differs from the right one whatever the
    // register holds.
    const uint16_t crc = crc16(frame, 5) ^ 0xFFFF;
    // The check sum goes low byte first, unlike the other words of the frame. Sent the other way
    // round it would still be wrong, but for another reason than the one under test.
    frame[5] = uint8_t(crc);
    frame[6] = uint8_t(crc >> 8);
    // Written straight to the descriptor, past libmodbus, which would append a sum of its own.
    if (write(s->ptyMaster, frame, sizeof frame) != sizeof frame)
        ADD_FAILURE() << "slave could not write";
}

// The slave thread: receive, log, choose a fault, answer, until stop is set. The fault is copied
// out under the lock and acted on after it is released, so that a slow answer does not block a
// test that wants the log or sets registers meanwhile.
static void serve(slave_t *s)
{
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!s->stop) {
        // Returns after at most about 50 ms without a request, as set by the indication time-out
        // in SetUp. A negative result is a time-out or an error, and 0 is a frame for another
        // unit; neither is logged.
        const int length = modbus_receive(s->server, req);
        if (length <= 0)
            continue; // the indication time-out that lets us see stop
        const request_t r = parse_request(req);
        fault_t fault = {FAULT_NONE, 0, 0};
        {
            std::lock_guard<std::mutex> guard(s->lock);
            // Logged before the answer is sent, so once the master has its reply, or has given up
            // waiting for one, the request is already there for take_requests.
            s->requests.push_back(r);
            // Runs on this thread with the lock held. A hook must not call set_register, set_fault
            // or the like, since they would take the same non-recursive mutex again.
            if (s->onRequest)
                s->onRequest(r);
            // Looked up by the start address of the request alone. A block read from 0x2100 does
            // not meet a fault set for 0x2103, and a fault strikes reads and writes of its address
            // alike.
            auto it = s->faults.find(r.address);
            // Function codes 1 to 4 are the reads. This check goes before the planned faults and
            // does not use one up. With a limit of 2, a read of 3 coils is refused and a read of 2
            // registers is answered.
            if (s->readsUpTo > 0 && r.function <= 4 && r.count > s->readsUpTo)
                fault = {FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS};
            else if (it != s->faults.end() && it->second.times != 0) {
                // Copied before the count goes down. A count of -1 is never lowered and so lasts
                // until reset_rig; a count that reaches 0 stays in the map but no longer matches.
                fault = it->second;
                if (it->second.times > 0)
                    it->second.times--;
            }
        }
        switch (fault.kind) {
        case FAULT_NONE: {
            // modbus_reply reads the tables for a read and changes them for a write, so it needs
            // the lock against the test's setters.
            std::lock_guard<std::mutex> guard(s->lock);
            modbus_reply(s->server, req, length, s->mapping);
            break;
        }
        case FAULT_EXCEPTION:
            // Leaves the tables alone: a refused write changes no register or coil of the slave.
            modbus_reply_exception(s->server, req, fault.exception);
            break;
        // The master hears nothing and runs into its own response time-out, so a test with this
        // fault takes at least that long.
        case FAULT_SILENT:
            break;
        case FAULT_LATE: {
            // 800 ms against the master's 500 ms. The sleep is outside the lock, so the test can
            // go on while the reply is pending.
            const timespec late = ns_to_timespec(LATE_REPLY_NS);
            nanosleep(&late, nullptr);
            {
                std::lock_guard<std::mutex> guard(s->lock);
                modbus_reply(s->server, req, length, s->mapping);
            }
            // After the reply, not before it: wait_for relies on the bytes having been written
            // when the count rises.
            s->lateReplies++;
            break;
        }
        case FAULT_BAD_CRC:
            reply_bad_crc(s, r);
            break;
        }
    }
}

// The test's pins: plain memory in place of HAL's.
struct main_pins_t {
    // The pins of the component itself: link state, run commands and fault reset, error
    // bookkeeping, and the two speeds. SetUp points mdata at these members.
    hal_bit_t isConnected, runForward, runReverse, faultReset, atSpeed;
    hal_s32_t errorCount, lastError;
    hal_float_t rpmIn, rpmOut;
};

// One place for each pin kind of one user parameter. add_parameter wires up just the members that
// its kind uses; the others keep what the test put there.
struct user_pins_t {
    hal_u32_t u32;
    hal_s32_t s32;
    hal_float_t real;
    hal_bit_t bit, bitNot;
};

// Size of the fixed pin arrays below. add_parameter does not check it, so a table that adds one
// parameter per row asserts its size at compile time; add_neighbours needs 9.
static const int MAX_PARAMETERS = 10;

// googletest makes a new object for each test, so the slave, the tables, the parameters and the
// pins start fresh. The globals of the program do not, and SetUp sets those.
class DrivePass : public testing::Test {
  protected:
    // Order matters: the terminal first, then the slave on it, then the master that opens its
    // path, and the thread last, once all it uses exists. An ASSERT that fails here leaves the
    // function early and the test body is skipped, but TearDown still runs.
    void SetUp() override
    {
        termios raw;
        memset(&raw, 0, sizeof raw);
        // Raw mode, so the terminal passes all byte values unchanged. With echo, line editing or
        // newline translation on, binary frames would be altered or sent back.
        cfmakeraw(&raw);
        ASSERT_EQ(openpty(&slave.ptyMaster, &slave.ptySlave, nullptr, &raw, nullptr), 0);
        // ttyname returns a buffer of its own that a later call may overwrite; the assignment to a
        // string copies it.
        slave.device = ttyname(slave.ptySlave);

        // Coils, discrete inputs, holding and input registers: every address of each.
        slave.mapping = modbus_mapping_new(0x10000, 0x10000, 0x10000, 0x10000);
        // Each table has 0x10000 entries, so a Modbus address is also the index, and no request
        // for a single address can miss.
        ASSERT_NE(slave.mapping, nullptr);
        // The slave speaks on the pseudo-terminal's own end, which has no path to open.
        slave.server = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
        ASSERT_NE(slave.server, nullptr);
        // Needed on the slave's side too: libmodbus compares it with the unit in each request and
        // puts it into the reply.
        modbus_set_slave(slave.server, SLAVE_ADDRESS);
        // Takes the place of modbus_connect, which is not called for the server; the device name
        // and line settings given above are therefore never used to open anything.
        modbus_set_socket(slave.server, slave.ptyMaster);
        // 50000 microseconds, which bounds how long TearDown waits for the thread to notice stop.
        modbus_set_indication_timeout(slave.server, 0, 50000);

        // The master is made and opened as the component does it.
        master = modbus_new_rtu(slave.device.c_str(), 19200, 'N', 8, 1);
        ASSERT_NE(master, nullptr);
        // The unit that the requests are sent to; it must equal the slave's, or no request would
        // be answered.
        modbus_set_slave(master, SLAVE_ADDRESS);
        ASSERT_EQ(modbus_connect(master), 0) << modbus_strerror(errno);

        // From here on the tables and the log belong to both threads and are touched under
        // slave.lock.
        slave.thread = std::thread(serve, &slave);

        // With the factor 100 / 60 set below, the limits give speed words of 500 for 300 rpm and
        // 40000 for 24000 rpm, which are the values the write tests expect at either end.
        config.common.minSpeedRpm = 300;
        config.common.maxSpeedRpm = 24000;
        config.rs485.slaveAddress = SLAVE_ADDRESS;
        config.rs485.serialDevice = QString::fromStdString(slave.device);
        config.rs485.baudRate = 19200;
        config.rs485.dataBits = 8;
        config.rs485.parity = "N";
        config.rs485.stopBits = 1;
        config.rs485.protocolDelay = 4;
        // Function code, address, multiplier and divider of the speed command: 1500 rpm becomes
        // 1500 * 100 / 60 = 2500.
        config.rpmIn = {6, 0x1000, 100, 60};
        // The function code, the word count and the sign are left at their defaults; the tests
        // expect these to mean function code 3, one register, unsigned.
        config.rpmOut.address = 0x2000;
        config.rpmOut.multiplier = 1;
        config.rpmOut.divider = 1;
        config.control.functionCode = 6;
        config.control.address = 0x3000;
        // Three different words, so the log shows which command was sent.
        config.control.runForwardValue = 0x0001;
        config.control.runReverseValue = 0x0002;
        config.control.stopValue = 0x0005;
        config.control.runCoil = 0x0010;
        config.control.directionCoil = 0x0011;

        // Filled by position, so the order has to follow the members of hal_main_data_t.
        mdata = {&pins.isConnected, &pins.errorCount, &pins.lastError, &pins.runForward,
                 &pins.runReverse,  &pins.faultReset, &pins.atSpeed,   &pins.rpmIn,
                 &pins.rpmOut,      nullptr};
        // Clears the values after their addresses were taken; the pointers in mdata stay good,
        // since the struct is assigned in place.
        pins = {};
        // read_modbus_data and write_modbus_data are called with no pins among their arguments, so
        // the pins are put in place through these globals. They point into the fixture and are
        // cleared again in TearDown.
        hal_mdata = &mdata;
        hal_udata = userPointers.data();
        okCounter = 0;
        debugFlag = 0;
        // The name in front of the messages that the trace and probe tests compare, as in "tornix:
        // reading".
        exeName = "tornix";
        // The write pass remembers across calls what it last sent to the coils, and the order of
        // the next coils depends on it. Without this a test would depend on the one run before it.
        forget_written_coils();
    }

    // The thread is stopped and joined before anything it uses is freed or closed. The null and
    // joinable checks serve a SetUp that ended early.
    void TearDown() override
    {
        slave.stop = true;
        // A thread that was never started is not joinable, and join on it would throw.
        if (slave.thread.joinable())
            slave.thread.join();
        if (master) {
            modbus_close(master);
            modbus_free(master);
        }
        // The server was never connected through libmodbus, so it is freed without modbus_close,
        // leaving one place that closes the descriptor.
        if (slave.server)
            modbus_free(slave.server); // its descriptor is closed below
        modbus_mapping_free(slave.mapping);
        close(slave.ptyMaster);
        close(slave.ptySlave);
        // These pointed into the fixture, which is about to be destroyed.
        hal_mdata = nullptr;
        hal_udata = nullptr;
        debugFlag = 0;
    }

    // A user parameter with only the pins of its own kind, as the component makes them.
    int add_parameter(int functionCode, pin_type_t pinType, int address, const char *pinName,
                      int multiplier = 1, int divider = 1, int bitMask = 0xFFFF, int isSigned = 0)
    {
        // The index of the new parameter, the same in userConfig, userRecords, userPins and
        // userPointers. It is returned so that a test can change fields that have no argument
        // here, such as words and wordOrder.
        const int i = userConfig.size();
        user_config_t user;
        // The group name takes the pin's name too; the probe prints it in brackets, so probe tests
        // may set it to something else.
        user.groupName = pinName;
        user.functionCode = functionCode;
        user.address = address;
        user.multiplier = multiplier;
        user.divider = divider;
        user.bitMask = bitMask;
        user.pinType = pinType;
        user.isSigned = isSigned;
        user.pinName = pinName;
        userConfig.append(user);

        // Cleared first, so the pointers that are not set below stay null. A read that went by the
        // wrong kind would then meet a null pointer instead of quietly filling a pin that no check
        // looks at.
        hal_user_data_t &record = userRecords[i];
        record = {};
        // Asked before the pin type, because coils and discrete inputs are bit parameters whatever
        // type they carry; several tests pass 0 or even a float type for them.
        if (is_bit_parameter(user)) {
            record.pinBit = &userPins[i].bit;
            record.pinBitNot = &userPins[i].bitNot;
        } else if (pinType == pinTypeFloat) {
            record.pinFloat = &userPins[i].real;
        } else if (pinType == pinTypeS32) {
            record.pinS32 = &userPins[i].s32;
        } else if (pinType == pinTypeU32) {
            record.pinU32 = &userPins[i].u32;
        }
        // SetUp handed out the address of this array, and the array never moves, so an entry
        // filled now is seen by the next pass.
        userPointers[i] = &record;
        return i;
    }

    // Values of a drive with neighbouring registers (as a Delta VFD's 0x2100 to 0x2105), rpm-out
    // among them: two bits of one status word, two coils with one between them, a 32-bit input
    // value.
    void add_neighbours()
    {
        // The component's name appears in the refusal messages and in the probe's pin names, as in
        // vfd.parameters.hours.
        config.common.componentName = "vfd";
        // In the middle of the block 0x2100 to 0x2105, so that rpm-out has neighbours on both
        // sides to share a request with.
        config.rpmOut.address = 0x2103;
        add_parameter(3, pinTypeU32, 0x2100, "fault-code");
        // The register holds 0x0013. Masked with 0x0003 that leaves 0x0003 and with 0x0018 it
        // leaves 0x0010, so both bits are TRUE: one set bit under the mask is enough.
        add_parameter(3, pinTypeBit, 0x2101, "running", 1, 1, 0x0003);
        add_parameter(3, pinTypeBit, 0x2101, "reverse", 1, 1, 0x0018);
        add_parameter(3, pinTypeFloat, 0x2102, "frequency", 1, 100);
        // Signed: 0xFF9C is -100, and divided by 10 the pin shows -10.
        add_parameter(3, pinTypeS32, 0x2104, "current", 1, 10, 0, 1);
        const int hours = add_parameter(4, pinTypeU32, 0x0300, "hours");
        // Two registers with the default word order, high word first: 0x0001 and 0x0002 make
        // 0x00010002, or 65538.
        userConfig[hours].words = 2;
        add_parameter(1, 0, 0x0010, "ready");
        add_parameter(1, 0, 0x0012, "fault");
        // Added last although its address follows 0x2104, so the order of the parameters differs
        // from the order of the addresses and grouping has to work by address.
        add_parameter(3, pinTypeS32, 0x2105, "dc-volts");
        set_register(0x2100, 7);
        set_register(0x2101, 0x0013);
        set_register(0x2102, 5000);
        set_register(0x2103, 1500);
        set_register(0x2104, 0xFF9C);
        set_register(0x2105, 325);
        set_input_register(0x0300, 0x0001);
        set_input_register(0x0301, 0x0002);
        set_coil(0x0010, true);
        // No parameter reads this coil. It is on while 0x0012 is off, so a block of three coils
        // unpacked one place out would show the wrong value for "fault".
        set_coil(0x0011, true);
        set_coil(0x0012, false);
    }

    // Every pin the read pass fills, as numbers.
    std::vector<double> pin_values() const
    {
        // rpm-out first, then five numbers for each parameter, including pins its kind does not
        // use. Two passes can then be compared as a whole. A double holds each 32-bit value
        // exactly.
        std::vector<double> values = {pins.rpmOut};
        for (int i = 0; i < userConfig.size(); i++) {
            const user_pins_t &p = userPins[i];
            values.insert(values.end(),
                          {double(p.u32), double(p.s32), p.real, double(p.bit), double(p.bitNot)});
        }
        return values;
    }

    // A drive of the test's pins, whose plan lasts from pass to pass.
    drive_t drive()
    {
        // Points at the fixture's own configuration and pins, so later changes to them are seen
        // through it. What the passes learn, such as a block the drive refuses, is kept in the
        // drive_t; a second call of drive() starts without that knowledge.
        drive_t d;
        d.config = &config;
        d.users = &userConfig;
        d.mdata = &mdata;
        d.udata = userPointers.data();
        return d;
    }

    // Sets a holding register as the drive would have it. The address is the index into the table
    // and must lie in 0 to 0xFFFF.
    void set_register(int address, uint16_t value)
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.mapping->tab_registers[address] = value;
    }

    // libmodbus keeps one byte per coil, holding 0 or 1, so no bit packing is needed here.
    void set_coil(int address, bool value)
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.mapping->tab_bits[address] = value ? 1 : 0;
    }

    // A table apart from the holding registers: the same address in both can hold different
    // values, which the decoys in ReadInputsAndSignedValues use.
    void set_input_register(int address, uint16_t value)
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.mapping->tab_input_registers[address] = value;
    }

    // The discrete inputs likewise are apart from the coils of the same addresses.
    void set_discrete_input(int address, bool value)
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.mapping->tab_input_bits[address] = value ? 1 : 0;
    }

    // Replaces a fault already set for the address, its remaining count included. With times -1 it
    // lasts until reset_rig.
    void set_fault(int address, fault_kind_t kind, int times, int exception = 0)
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.faults[address] = {kind, times, exception};
    }

    // The requests that reached the slave since the last call.
    std::vector<request_t> take_requests()
    {
        // The swap leaves the log empty in the same locked step, so no request is lost or seen
        // twice. Tests also call it without using the result, to drop what earlier passes sent.
        std::lock_guard<std::mutex> guard(slave.lock);
        std::vector<request_t> taken;
        taken.swap(slave.requests);
        return taken;
    }

    // Makes the rows of a table independent of each other. It clears the log, the faults, the read
    // limit, the hook and the remembered coils, but not the registers, the pins, the counters or
    // the configuration, which a row must set itself if it depends on them.
    void reset_rig()
    {
        std::lock_guard<std::mutex> guard(slave.lock);
        slave.requests.clear();
        slave.faults.clear();
        slave.readsUpTo = 0;
        slave.onRequest = nullptr;
        forget_written_coils();
    }

    slave_t slave;
    // Owned by the fixture and freed in TearDown; null until SetUp has made it.
    modbus_t *master = nullptr;
    main_config_t config;
    QVector<user_config_t> userConfig;
    main_pins_t pins;
    hal_main_data_t mdata;
    // Fixed arrays, because records and globals hold addresses of their elements; a container that
    // grows would move them.
    std::array<user_pins_t, MAX_PARAMETERS> userPins{};
    std::array<hal_user_data_t, MAX_PARAMETERS> userRecords{};
    std::array<hal_user_data_t *, MAX_PARAMETERS> userPointers{};
};

TEST_F(DrivePass, WriteSendsSpeedThenCommand)
{
    // The reset word goes to the control register in place of the run command, while the reset
    // coil has an address of its own.
    const int RESET_WORD = 0x0007, RESET_COIL = 0x0012;
    // One pass per row. The speed word is the magnitude, held within the limits: 1500 and -1500
    // rpm give 2500, 0 is raised to 300 rpm and gives 500, 30000 is cut to 24000 and gives 40000.
    // With both run pins TRUE the control word is the forward one, whereas the direction coil is
    // written 1.
    struct row_t {
        const char *name;
        int speedFunction, controlFunction;
        bool resetConfigured;
        double rpm;
        bool forward, reverse, reset;
        std::vector<request_t> sent;
        // What the fault reset pin shows after the pass. A delivered reset clears it; where no
        // reset is configured nothing is sent and the pin stays TRUE.
        bool resetAfter;
    };
    // clang-format off
    const row_t rows[] = {
        {"words fc 6, forward", 6, 6, false, 1500, true, false, false,
         {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 0x0001}}, false},
        {"words fc 16, reverse from a negative rpm-in", 16, 16, false, -1500, false, true, false,
         {{16, 0x1000, 1, 2500}, {16, 0x3000, 1, 0x0002}}, false},
        {"stopped: the minimum speed and the stop word", 6, 16, false, 0, false, false, false,
         {{6, 0x1000, 1, 500}, {16, 0x3000, 1, 0x0005}}, false},
        {"both run pins, above the maximum", 16, 6, false, 30000, true, true, false,
         {{16, 0x1000, 1, 40000}, {6, 0x3000, 1, 0x0001}}, false},
        {"fault reset word over forward", 6, 6, true, 1500, true, false, true,
         {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, RESET_WORD}}, false},
        {"fault reset word not configured", 6, 16, false, 1500, false, true, true,
         {{6, 0x1000, 1, 2500}, {16, 0x3000, 1, 0x0002}}, true},
        {"coils fc 5, forward", 6, 5, false, 1500, true, false, false,
         {{6, 0x1000, 1, 2500}, {5, 0x0011, 1, 0}, {5, 0x0010, 1, 1}}, false},
        {"coils fc 15, reverse", 16, 15, false, 1500, false, true, false,
         {{16, 0x1000, 1, 2500}, {15, 0x0011, 1, 1}, {15, 0x0010, 1, 1}}, false},
        {"coils fc 5, stopped: the run coil may be on at start, so it goes first", 6, 5, false,
         0, false, false, false, {{6, 0x1000, 1, 500}, {5, 0x0010, 1, 0}, {5, 0x0011, 1, 0}},
         false},
        {"coils fc 15, both run pins", 6, 15, false, 1500, true, true, false,
         {{6, 0x1000, 1, 2500}, {15, 0x0011, 1, 1}, {15, 0x0010, 1, 1}}, false},
        {"coils fc 5, fault reset", 6, 5, true, 1500, true, false, true,
         {{6, 0x1000, 1, 2500}, {5, 0x0011, 1, 0}, {5, 0x0010, 1, 1}, {5, RESET_COIL, 1, 1}},
         false},
        {"coils fc 15, fault reset while stopped", 6, 15, true, 0, false, false, true,
         {{6, 0x1000, 1, 500}, {15, 0x0010, 1, 0}, {15, 0x0011, 1, 0}, {15, RESET_COIL, 1, 1}},
         false},
        {"coils fc 5, fault reset coil not configured", 6, 5, false, 1500, false, true, true,
         {{6, 0x1000, 1, 2500}, {5, 0x0011, 1, 1}, {5, 0x0010, 1, 1}}, true},
        {"coils fc 5, fault reset configured, pin FALSE", 6, 5, true, 1500, true, false, false,
         {{6, 0x1000, 1, 2500}, {5, 0x0011, 1, 0}, {5, 0x0010, 1, 1}}, false},
    };
    // clang-format on
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        // Also makes the write pass forget its coils. The stopped rows expect the run coil first,
        // which holds when it is not known to be off.
        reset_rig();
        config.rpmIn.functionCode = r.speedFunction;
        config.control.functionCode = r.controlFunction;
        // Word and coil are both set or both unset, so the row's control function alone decides
        // which of them is used.
        config.control.faultResetValue = r.resetConfigured ? RESET_WORD : faultResetNotSet;
        config.control.faultResetCoil = r.resetConfigured ? RESET_COIL : faultResetNotSet;
        pins.rpmIn = r.rpm;
        pins.runForward = r.forward;
        pins.runReverse = r.reverse;
        pins.faultReset = r.reset;
        // Values other than 0, so that the checks below show a successful pass leaves the error
        // count and the last error as they were.
        pins.errorCount = 4;
        pins.lastError = 110;
        okCounter = 2;

        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(), r.sent);
        // Each request that succeeds counts one: a row with speed and control word goes from 2 to
        // 4.
        EXPECT_EQ(okCounter, 2 + int(r.sent.size()));
        EXPECT_EQ(pins.faultReset, r.resetAfter);
        EXPECT_EQ(pins.errorCount, 4);
        EXPECT_EQ(pins.lastError, 110);
    }
}

TEST_F(DrivePass, FaultResetIsSentOnceThenTheRunCommandAgain)
{
    // Two passes with the pins left alone in between. The first clears the fault reset pin itself,
    // so the second finds it FALSE and sends the plain run command.
    struct row_t {
        int controlFunction;
        std::vector<request_t> first, second;
    };
    const row_t rows[] = {
        {6,
         {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 0x0007}},
         {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 0x0001}}},
        // The coil back to FALSE in the pass after, so that the next reset is an edge.
        {15,
         {{6, 0x1000, 1, 2500}, {15, 0x0011, 1, 0}, {15, 0x0010, 1, 1}, {15, 0x0012, 1, 1}},
         {{6, 0x1000, 1, 2500}, {15, 0x0011, 1, 0}, {15, 0x0010, 1, 1}, {15, 0x0012, 1, 0}}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.controlFunction);
        reset_rig();
        config.control.functionCode = r.controlFunction;
        config.control.faultResetValue = 0x0007;
        config.control.faultResetCoil = 0x0012;
        pins.rpmIn = 1500;
        pins.runForward = true;
        pins.faultReset = true;

        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(), r.first);
        // Cleared by the pass once the reset has gone through; this is what keeps the reset from
        // being sent again.
        EXPECT_FALSE(pins.faultReset);
        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(), r.second);
    }
}

// Coils across passes: the run coil goes off before the direction changes, and a delivered
// fault reset is followed by the coil FALSE, so that every reset is a rising edge.
TEST_F(DrivePass, CoilOrderAndFaultResetEdge)
{
    // The steps are one history and must stay in order: what a step sends depends on the coils
    // that the steps before it wrote. That is why the loop below empties the log but does not call
    // reset_rig.
    struct step_t {
        const char *what;
        bool forward, reverse, reset;
        // After a delivered reset the coil is still TRUE on the drive. A reset in the very next
        // pass therefore needs FALSE and then TRUE, a pass without a reset sends FALSE once, and
        // the pass after that does not touch the coil.
        std::vector<request_t> coils; // after the speed word
        // The pass ends at the failed write, so a stop whose run coil fails never gets to the
        // direction coil. The next stop takes the run coil as possibly on and again sends it
        // first.
        int failAt;                   // a coil address that fails once, -1 none
    };
    const int RUN = 0x0010, DIRECTION = 0x0011, RESET = 0x0012;
    // clang-format off
    const step_t steps[] = {
        {"start, stopped: run off first", false, false, false, {{5, RUN, 1, 0}, {5, DIRECTION, 1, 0}}, -1},
        {"stopped again: direction, then run", false, false, false, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 0}}, -1},
        {"reverse", false, true, false, {{5, DIRECTION, 1, 1}, {5, RUN, 1, 1}}, -1},
        {"stop from reverse: run off, then direction", false, false, false, {{5, RUN, 1, 0}, {5, DIRECTION, 1, 0}}, -1},
        {"forward", true, false, false, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 1}}, -1},
        {"a fault reset", true, false, true, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 1}, {5, RESET, 1, 1}}, -1},
        {"another at once: FALSE, then TRUE", true, false, true, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 1}, {5, RESET, 1, 0}, {5, RESET, 1, 1}}, -1},
        {"the edge's end", true, false, false, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 1}, {5, RESET, 1, 0}}, -1},
        {"nothing more to reset", true, false, false, {{5, DIRECTION, 1, 0}, {5, RUN, 1, 1}}, -1},
        {"reverse directly", false, true, false, {{5, DIRECTION, 1, 1}, {5, RUN, 1, 1}}, -1},
        {"a stop whose run write fails", false, false, false, {{5, RUN, 1, 0}}, RUN},
        {"that run coil may still be on: off first again", false, false, false, {{5, RUN, 1, 0}, {5, DIRECTION, 1, 0}}, -1},
    };
    // clang-format on
    config.control.functionCode = 5;
    config.control.faultResetCoil = RESET;
    // The same speed in all steps, so the first request is always the word 2500 and can be checked
    // and removed before the coils are compared.
    pins.rpmIn = 1500;
    for (const step_t &step : steps) {
        SCOPED_TRACE(step.what);
        take_requests();
        // The fault lasts for one request, so the step after it meets a healthy slave again.
        if (step.failAt >= 0)
            set_fault(step.failAt, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        pins.runForward = step.forward;
        pins.runReverse = step.reverse;
        pins.faultReset = step.reset;
        EXPECT_EQ(write_modbus_data(master, config), step.failAt >= 0 ? -1 : 0);
        std::vector<request_t> sent = take_requests();
        // Fatal, because front() and erase() on an empty vector would be undefined.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), (request_t{6, 0x1000, 1, 2500}));
        sent.erase(sent.begin());
        EXPECT_EQ(sent, step.coils);
        // Fails if a reset was asked for, the pass succeeded and the pin is still TRUE.
        EXPECT_FALSE(pins.faultReset && step.reset && step.failAt < 0);
    }
}

// With a register of its own, a fault reset follows the run or stop word in the same pass.
TEST_F(DrivePass, FaultResetRegisterFollowsTheControlWord)
{
    // With faultResetAddress set, the control register keeps its run or stop word (1 or 5) and the
    // reset value 7 follows as a third request to 0x3010. Without that address the reset value
    // takes the place of the control word, as in WriteSendsSpeedThenCommand.
    struct row_t {
        int function;
        bool forward, reset;
        std::vector<request_t> sent;
        bool resetAfter;
    };
    const row_t rows[] = {
        {6, true, true, {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 1}, {6, 0x3010, 1, 7}}, false},
        {16, false, true, {{16, 0x1000, 1, 2500}, {16, 0x3000, 1, 5}, {16, 0x3010, 1, 7}}, false},
        {6, true, false, {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 1}}, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.function);
        reset_rig();
        config.rpmIn.functionCode = r.function;
        config.control.functionCode = r.function;
        config.control.faultResetValue = 7;
        // Stays set after the loop; the failure check at the end of the test relies on it.
        config.control.faultResetAddress = 0x3010;
        pins.rpmIn = 1500;
        pins.runForward = r.forward;
        pins.faultReset = r.reset;
        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(), r.sent);
        EXPECT_EQ(pins.faultReset, r.resetAfter);
    }
    // The reset's own request fails: the pin stays TRUE for the next pass.
    reset_rig();
    pins.faultReset = true;
    // Fails the third request alone: speed and control word go through before it, and still the
    // pass reports -1.
    set_fault(0x3010, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    EXPECT_EQ(write_modbus_data(master, config), -1);
    EXPECT_TRUE(pins.faultReset);
}

// The pins change while the pass is under way: every request of the pass still sends the
// command read at its start.
TEST_F(DrivePass, OnePassSendsOneCommand)
{
    // first is what the pass must send from the pins as they were at its start, reverse at 1500
    // rpm; second is the next pass with the changed pins, forward at 3000 rpm, whose speed word is
    // 5000.
    struct row_t {
        const char *what;
        int controlFunction;
        std::vector<request_t> first, second;
    };
    const row_t rows[] = {
        {"control word",
         6,
         {{6, 0x1000, 1, 2500}, {6, 0x3000, 1, 0x0002}},
         {{6, 0x1000, 1, 5000}, {6, 0x3000, 1, 0x0001}}},
        {"coils",
         5,
         {{6, 0x1000, 1, 2500}, {5, 0x0011, 1, 1}, {5, 0x0010, 1, 1}},
         {{6, 0x1000, 1, 5000}, {5, 0x0011, 1, 0}, {5, 0x0010, 1, 1}}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        reset_rig();
        config.control.functionCode = r.controlFunction;
        pins.rpmIn = 1500;
        pins.runForward = false;
        pins.runReverse = true;
        {
            // The slave thread tests and calls onRequest under this lock, so the hook is set under
            // it too.
            std::lock_guard<std::mutex> guard(slave.lock);
            // Reverse to forward at another speed, as the first request reaches the drive.
            slave.onRequest = [this](const request_t &request) {
                // The speed word is the first request of the pass. The hook runs before its reply,
                // while the master is still waiting, so the pins have changed before the control
                // word or the coils go out.
                if (request.address != 0x1000)
                    return;
                pins.rpmIn = 3000;
                pins.runForward = true;
                pins.runReverse = false;
            };
        }
        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(), r.first);
        {
            std::lock_guard<std::mutex> guard(slave.lock);
            slave.onRequest = nullptr;
        }
        EXPECT_EQ(write_modbus_data(master, config), 0);
        // The new command goes out whole in the following pass, so the change is delayed but not
        // lost.
        EXPECT_EQ(take_requests(), r.second);
    }
}

// The stop command at the orderly stop: one request, booked as any other.
TEST_F(DrivePass, StopCommand)
{
    // The stop is the control word or the run coil alone; no speed word and no direction coil go
    // with it.
    struct row_t {
        int function;
        request_t sent;
    };
    const row_t rows[] = {
        {6, {6, 0x3000, 1, 0x0005}},
        {16, {16, 0x3000, 1, 0x0005}},
        {5, {5, 0x0010, 1, 0}},
        {15, {15, 0x0010, 1, 0}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.function);
        reset_rig();
        config.control.functionCode = r.function;
        pins.rpmIn = 1500;
        // The run pin stays TRUE and the stop is sent all the same, so write_stop does not go by
        // the run pins.
        pins.runForward = true;
        okCounter = 0;
        pins.errorCount = 0;
        EXPECT_EQ(write_stop(master, config), 0);
        EXPECT_EQ(take_requests(), std::vector<request_t>{r.sent});
        EXPECT_EQ(okCounter, 1);

        // The same request refused once: it must return -1, raise the error count and store the
        // errno that libmodbus gives for the exception.
        set_fault(r.sent.address, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        EXPECT_EQ(write_stop(master, config), -1);
        EXPECT_EQ(pins.errorCount, 1);
        EXPECT_EQ(pins.lastError, EMBXSFAIL);
    }
}

TEST_F(DrivePass, ReadFillsThePinsOfEveryKind)
{
    // With 60 / 100 the register value 2500 becomes 1500 rpm, the inverse of the speed command's
    // factor.
    config.rpmOut.multiplier = 60;
    config.rpmOut.divider = 100;
    set_register(0x2000, 2500);

    // Each row becomes a parameter with the same index. A bit is TRUE when a bit under the mask is
    // set, so mask 0x0003 on 0x0004 gives FALSE and so does a mask of 0. Scaling 1234 by 1 / 10
    // gives 123.4 on a float pin and 123 on an integer one. 65537 times 65535 is 4294967295, the
    // largest 32-bit unsigned value, which needs arithmetic wider than 32 bits signed.
    struct row_t {
        int functionCode;
        pin_type_t pinType;
        int address, multiplier, divider, bitMask;
        int value; // coil or register on the slave
        // expected pins: bit parameters by bit, the others by their value
        bool bit;
        double number;
    };
    // A coil parameter carries a float type that must not be looked at: it has no float pin.
    const row_t rows[] = {
        {1, pinTypeFloat, 0x0100, 1, 1, 0xFFFF, 1, true, 0},
        {1, pinTypeFloat, 0x0101, 1, 1, 0xFFFF, 0, false, 0},
        {3, pinTypeBit, 0x0200, 1, 1, 0x0004, 0x0004, true, 0},
        {3, pinTypeBit, 0x0201, 1, 1, 0xFFFF, 0x0004, true, 0},
        {3, pinTypeBit, 0x0202, 1, 1, 0x0003, 0x0004, false, 0},
        {3, pinTypeBit, 0x0203, 1, 1, 0x0000, 0xFFFF, false, 0},
        {3, pinTypeFloat, 0x0204, 1, 10, 0, 1234, false, 123.4},
        {3, pinTypeS32, 0x0205, 1, 1, 0, 0xFFFF, false, 65535},
        {3, pinTypeS32, 0x0206, 1, 10, 0, 1234, false, 123},
        {3, pinTypeU32, 0x0207, 65537, 1, 0, 0xFFFF, false, 4294967295.0},
    };
    static_assert(sizeof rows / sizeof rows[0] <= MAX_PARAMETERS, "room for every row");
    // rpm-out is read first, then the parameters in the order they were added.
    std::vector<request_t> sent = {read_of(3, 0x2000)};
    for (const row_t &r : rows) {
        const int i = add_parameter(r.functionCode, r.pinType, r.address, "p", r.multiplier,
                                    r.divider, r.bitMask);
        if (r.functionCode == 1)
            set_coil(r.address, r.value != 0);
        else
            set_register(r.address, r.value);
        // The opposite of what the read must leave.
        userPins[i].bit = !r.bit;
        // Both bit pins start out wrong, so a read that leaves one of them alone is noticed.
        userPins[i].bitNot = r.bit;
        sent.push_back(read_of(r.functionCode, r.address));
    }

    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    EXPECT_EQ(take_requests(), sent);
    EXPECT_EQ(okCounter, int(sent.size()));
    EXPECT_DOUBLE_EQ(pins.rpmOut, 1500.0);
    for (int i = 0; i < userConfig.size(); i++) {
        const row_t &r = rows[i];
        SCOPED_TRACE(testing::Message() << "parameter " << i << " at 0x" << std::hex << r.address);
        const user_pins_t &p = userPins[i];
        // Function code 1 is asked about before the pin type, because the coil rows carry a float
        // type and have no float pin.
        if (r.functionCode == 1 || r.pinType == pinTypeBit) {
            EXPECT_EQ(p.bit, r.bit);
            EXPECT_EQ(p.bitNot, !r.bit);
        } else if (r.pinType == pinTypeFloat) {
            EXPECT_DOUBLE_EQ(p.real, r.number);
        } else if (r.pinType == pinTypeS32) {
            EXPECT_EQ(p.s32, int32_t(r.number));
        } else {
            EXPECT_EQ(p.u32, uint32_t(r.number));
        }
    }
}

// Input registers and discrete inputs sit beside holding registers and coils of the same
// addresses; each parameter must reach its own table, and a signed one keep its sign.
TEST_F(DrivePass, ReadInputsAndSignedValues)
{
    // Words taken as signed: 0xFB2E is -1234, so -123.4 on a float pin and -123 on an integer one;
    // 0xC000 is -16384, and times 375 / 256 that is -24000. Without isSigned 0xFFFF stays 65535,
    // even on a signed pin.
    struct row_t {
        int functionCode;
        pin_type_t pinType;
        int isSigned, multiplier, divider, bitMask;
        int value;     // in the table the function code reads
        int decoy;     // in the other table of the same kind, at the same address
        bool bit;      // expected: bit parameters
        double number; // the others
    };
    // clang-format off
    const row_t rows[] = {
        {2, 0, 0, 1, 1, 0xFFFF, 1, 0, true, 0},
        {2, 0, 0, 1, 1, 0xFFFF, 0, 1, false, 0},
        {4, pinTypeBit, 0, 1, 1, 0x0004, 0x0004, 0x0000, true, 0},
        {4, pinTypeFloat, 0, 1, 10, 0, 1234, 99, false, 123.4},
        {4, pinTypeU32, 0, 1, 1, 0, 0xFFFF, 99, false, 65535},
        {4, pinTypeS32, 1, 1, 10, 0, 0xFB2E, 99, false, -123},  // -1234 / 10, toward zero
        {3, pinTypeS32, 1, 1, 1, 0, 0xFFFF, 99, false, -1},
        {3, pinTypeFloat, 1, 1, 10, 0, 0xFB2E, 99, false, -123.4},
        {4, pinTypeFloat, 1, 375, 256, 0, 0xC000, 99, false, -24000},
        {3, pinTypeS32, 0, 1, 1, 0, 0xFFFF, 99, false, 65535},  // unsigned: never sign-extended
    };
    // clang-format on
    static_assert(sizeof rows / sizeof rows[0] <= MAX_PARAMETERS, "room for every row");
    // The same word 0xFC18 reads as 64536 unsigned and as -1000 signed, from either register
    // table. 0x03E8 shows that a positive value is the same when signed.
    struct rpm_row_t {
        int functionCode, isSigned;
        int value, decoy;
        double rpmOut;
    };
    const rpm_row_t rpmRows[] = {
        {3, 0, 0xFC18, 0x1234, 64536}, {4, 0, 0xFC18, 0x1234, 64536}, {3, 1, 0xFC18, 0x1234, -1000},
        {4, 1, 0xFC18, 0x1234, -1000}, {4, 1, 0x03E8, 0x1234, 1000},
    };
    for (const row_t &r : rows) {
        // The count of parameters so far gives each row an address of its own, from 0x0300 upward.
        const int address = 0x0300 + userConfig.size();
        const int i = add_parameter(r.functionCode, r.pinType, address, "p", r.multiplier,
                                    r.divider, r.bitMask, r.isSigned);
        switch (r.functionCode) {
        case 2:
            // The value goes into the table that the function code names and the decoy into its
            // twin at the same address, so a read of the wrong table gives a wrong value and not a
            // zero that might pass.
            set_discrete_input(address, r.value != 0);
            set_coil(address, r.decoy != 0);
            break;
        case 3:
            set_register(address, r.value);
            set_input_register(address, r.decoy);
            break;
        case 4:
            set_input_register(address, r.value);
            set_register(address, r.decoy);
            break;
        }
        userPins[i].bit = !r.bit;
        userPins[i].bitNot = r.bit;
    }

    for (const rpm_row_t &rpm : rpmRows) {
        SCOPED_TRACE(testing::Message()
                     << "rpm-out fc " << rpm.functionCode << (rpm.isSigned ? " signed" : ""));
        config.rpmOut.functionCode = rpm.functionCode;
        config.rpmOut.isSigned = rpm.isSigned;
        // For function code 4 the holding register gets the decoy and the input register the
        // value; for 3 it is the other way round.
        set_register(0x2000, rpm.functionCode == 4 ? rpm.decoy : rpm.value);
        set_input_register(0x2000, rpm.functionCode == 4 ? rpm.value : rpm.decoy);
        // Five passes run in this test, and each is counted from 0.
        okCounter = 0;

        EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
        std::vector<request_t> sent = {read_of(rpm.functionCode, 0x2000)};
        for (int i = 0; i < userConfig.size(); i++)
            sent.push_back(read_of(rows[i].functionCode, userConfig[i].address));
        EXPECT_EQ(take_requests(), sent);
        EXPECT_EQ(okCounter, int(sent.size()));
        EXPECT_DOUBLE_EQ(pins.rpmOut, rpm.rpmOut);
        for (int i = 0; i < userConfig.size(); i++) {
            const row_t &r = rows[i];
            SCOPED_TRACE(testing::Message() << "parameter " << i << ", fc " << r.functionCode);
            const user_pins_t &p = userPins[i];
            // Covers the discrete inputs, whose pin type here is 0, as well as registers with a
            // bit pin.
            if (is_bit_parameter(userConfig[i])) {
                EXPECT_EQ(p.bit, r.bit);
                EXPECT_EQ(p.bitNot, !r.bit);
            } else if (r.pinType == pinTypeFloat) {
                EXPECT_DOUBLE_EQ(p.real, r.number);
            } else if (r.pinType == pinTypeS32) {
                EXPECT_EQ(p.s32, int32_t(r.number));
            } else {
                EXPECT_EQ(p.u32, uint32_t(r.number));
            }
        }
    }
}

// With no parameters the pass is the read of rpm-out alone, and 0xFFFF comes out as 65535, since
// the value is unsigned by default.
TEST_F(DrivePass, ReadWithoutParametersIsOneRequest)
{
    set_register(0x2000, 0xFFFF);
    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    EXPECT_EQ(take_requests(), std::vector<request_t>{read_of(3, 0x2000)});
    EXPECT_EQ(okCounter, 1);
    EXPECT_DOUBLE_EQ(pins.rpmOut, 65535.0);
}

TEST_F(DrivePass, FailedRequestEndsThePassAndIsBooked)
{
    // The registers hold 10 to 13, so a pin that still shows -1 was not written by the pass.
    const int UNTOUCHED = -1;
    // sent ends with the request that failed, since nothing may follow it in the pass. values
    // shows that what was read before the failure stays on the pins: if parameter 1 fails, rpm-out
    // is 10 and parameter 0 is 11, while the other two keep -1.
    struct row_t {
        const char *name;
        bool readPass;
        int controlFunction;
        int faultAddress;
        fault_kind_t kind;
        int exception;
        // Exceptions arrive as libmodbus's own error numbers, a missing reply as ETIMEDOUT and a
        // wrong check sum as EMBBADCRC.
        int error; // errno that libmodbus leaves
        std::vector<request_t> sent;
        // read pass: rpm-out and the three parameters afterwards
        std::array<int, 4> values;
    };
    const request_t rpmOut = read_of(3, 0x2000), p0 = read_of(3, 0x0200), p1 = read_of(3, 0x0201),
                    p2 = read_of(3, 0x0202), speed = {6, 0x1000, 1, 2500};
    // clang-format off
    const row_t rows[] = {
        {"rpm-out answered with an exception", true, 6, 0x2000,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, EMBXILADD,
         {rpmOut}, {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
        {"parameter 0 answered with a bad check sum", true, 6, 0x0200,
         FAULT_BAD_CRC, 0, EMBBADCRC,
         {rpmOut, p0}, {10, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
        {"parameter 1 not answered", true, 6, 0x0201,
         FAULT_SILENT, 0, ETIMEDOUT,
         {rpmOut, p0, p1}, {10, 11, UNTOUCHED, UNTOUCHED}},
        {"parameter 2 answered with a slave failure", true, 6, 0x0202,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, EMBXSFAIL,
         {rpmOut, p0, p1, p2}, {10, 11, 12, UNTOUCHED}},
        {"speed write refused", false, 6, 0x1000,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, EMBXILVAL,
         {speed}, {}},
        {"fault reset word refused", false, 16, 0x3000,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, EMBXILVAL,
         {speed, {16, 0x3000, 1, 0x0007}}, {}},
        {"direction coil refused", false, 5, 0x0011,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, EMBXILADD,
         {speed, {5, 0x0011, 1, 0}}, {}},
        {"fault reset coil refused", false, 15, 0x0012,
         FAULT_EXCEPTION, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, EMBXSBUSY,
         {speed, {15, 0x0011, 1, 0}, {15, 0x0010, 1, 1}, {15, 0x0012, 1, 1}}, {}},
    };
    // clang-format on

    add_parameter(3, pinTypeS32, 0x0200, "p0");
    add_parameter(3, pinTypeS32, 0x0201, "p1");
    add_parameter(3, pinTypeS32, 0x0202, "p2");
    set_register(0x2000, 10);
    set_register(0x0200, 11);
    set_register(0x0201, 12);
    set_register(0x0202, 13);
    // Word and coil are both configured, so each write row has a fault reset to deliver, whichever
    // control function it uses.
    config.control.faultResetValue = 0x0007;
    config.control.faultResetCoil = 0x0012;

    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        reset_rig();
        // The fault has no limit of uses; the reset_rig at the start of the next row removes it.
        set_fault(r.faultAddress, r.kind, -1, r.exception);
        config.control.functionCode = r.controlFunction;
        pins.rpmIn = 1500;
        pins.runForward = true;
        pins.faultReset = true;
        pins.rpmOut = UNTOUCHED;
        for (user_pins_t &p : userPins)
            p.s32 = UNTOUCHED;
        // One failed pass adds exactly one to the error count, 5 to 6, and sets the success
        // counter from 3 to 0, however many requests went through before the failure.
        pins.errorCount = 5;
        pins.lastError = 0;
        okCounter = 3;

        const int result = r.readPass ? read_modbus_data(master, config, userConfig)
                                      : write_modbus_data(master, config);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(take_requests(), r.sent);
        EXPECT_EQ(pins.lastError, r.error) << modbus_strerror(pins.lastError);
        EXPECT_EQ(pins.errorCount, 6);
        EXPECT_EQ(okCounter, 0);
        if (r.readPass) {
            EXPECT_EQ(pins.rpmOut, r.values[0]);
            EXPECT_EQ(userPins[0].s32, r.values[1]);
            EXPECT_EQ(userPins[1].s32, r.values[2]);
            EXPECT_EQ(userPins[2].s32, r.values[3]);
        } else {
            EXPECT_TRUE(pins.faultReset); // its own request did not go through
        }
    }
}

TEST_F(DrivePass, SuccessesAfterAFailureCountUpAndKeepTheLastError)
{
    add_parameter(3, pinTypeU32, 0x0200, "p0");
    set_register(0x2000, 10);
    set_register(0x0200, 11);
    // Strikes the first read of rpm-out once; all later requests succeed.
    set_fault(0x2000, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    okCounter = 7;

    EXPECT_EQ(read_modbus_data(master, config, userConfig), -1);
    EXPECT_EQ(pins.lastError, EMBXILFUN);
    EXPECT_EQ(pins.errorCount, 1);
    // The failure sets the counter of 7 back to 0. The read after it has two requests and the
    // write two more, which gives 2 and then 4.
    EXPECT_EQ(okCounter, 0);

    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    EXPECT_EQ(okCounter, 2);
    EXPECT_EQ(write_modbus_data(master, config), 0);
    EXPECT_EQ(okCounter, 4);
    // Successes do not clear the last error or the error count: both keep telling of the one
    // failure.
    EXPECT_EQ(pins.lastError, EMBXILFUN);
    EXPECT_EQ(pins.errorCount, 1);
    EXPECT_DOUBLE_EQ(pins.rpmOut, 10.0);
    EXPECT_EQ(userPins[0].u32, 11u);
}

TEST_F(DrivePass, SuccessesStopCountingAtTheLargestCount)
{
    set_register(0x2000, 10);
    // The read pass's single request brings the counter to INT_MAX. The two requests of the write
    // pass would overflow a signed int if the counter went on, so it has to stay there.
    okCounter = INT_MAX - 1;
    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    EXPECT_EQ(write_modbus_data(master, config), 0);
    EXPECT_EQ(okCounter, INT_MAX);
    EXPECT_EQ(pins.errorCount, 0);
}

// Polls every 10 ms until the counter has reached the value or the given time is used up. The time
// is the sum of the sleeps asked for, not a clock reading, so the real wait can be somewhat
// longer.
static bool wait_for(const std::atomic<int> &counter, int value, int64_t deadlineNs)
{
    const timespec step = ns_to_timespec(10000000);
    for (int64_t waited = 0; waited < deadlineNs; waited += 10000000) {
        if (counter >= value)
            return true;
        nanosleep(&step, nullptr);
    }
    // One last look after the final sleep, in case the count rose during it.
    return counter >= value;
}

// Without a flush before each request the late reply would be read as the reply to the
// next request, rpm-out would get parameter 0's value, and every later reply would be one
// request behind.
TEST_F(DrivePass, ReplyAfterTheTimeOutIsDiscarded)
{
    add_parameter(3, pinTypeS32, 0x0200, "p0");
    add_parameter(3, pinTypeS32, 0x0201, "p1");
    set_register(0x2000, 100);
    set_register(0x0200, 200);
    set_register(0x0201, 300);
    // Parameter 0 is answered 0.8 s after its request, once; the master has given up by then.
    set_fault(0x0200, FAULT_LATE, 1);
    userPins[0].s32 = -1;
    userPins[1].s32 = -1;

    EXPECT_EQ(read_modbus_data(master, config, userConfig), -1);
    EXPECT_EQ(pins.lastError, ETIMEDOUT);
    EXPECT_EQ(userPins[0].s32, -1);
    // The reply must lie waiting in the master's input before the next pass begins, or the test
    // would not show whether it is thrown away.
    ASSERT_TRUE(wait_for(slave.lateReplies, 1, 5000000000LL)) << "the late reply never came";
    // Drops the requests of the failed pass, so the loop compares its own alone.
    take_requests();

    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        // New values in each pass, 100, 200 and 300 plus the pass number. A reply that belongs to
        // an earlier request or an earlier pass would therefore show as a wrong number.
        set_register(0x2000, 100 + pass);
        set_register(0x0200, 200 + pass);
        set_register(0x0201, 300 + pass);
        EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
        EXPECT_EQ(take_requests(), (std::vector<request_t>{read_of(3, 0x2000), read_of(3, 0x0200),
                                                           read_of(3, 0x0201)}));
        EXPECT_DOUBLE_EQ(pins.rpmOut, 100 + pass);
        EXPECT_EQ(userPins[0].s32, 200 + pass);
        EXPECT_EQ(userPins[1].s32, 300 + pass);
    }
    // The time-out is the one error; the late reply is not booked as another.
    EXPECT_EQ(pins.errorCount, 1);
}

TEST_F(DrivePass, DebugTraces)
{
    config.rpmOut.address = 0x2103;
    config.control.faultResetValue = 0x0007;
    config.control.faultResetCoil = 0x0012;
    add_parameter(1, 0, 0x0100, "spindle-fault");
    add_parameter(3, pinTypeU32, 0x0200, "fault-code");
    set_register(0x2103, 2500);
    set_coil(0x0100, true);
    set_register(0x0200, 42);

    // Nothing at all without the debug key.
    pins.rpmIn = 1500;
    // The output of the passes is collected between capture_begin and capture_end, and the results
    // are checked after it, so that no message from a failed check gets mixed into the text.
    capture_begin();
    read_modbus_data(master, config, userConfig);
    write_modbus_data(master, config);
    captured_t quiet = capture_end();
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    debugFlag = 1;
    capture_begin();
    const int read = read_modbus_data(master, config, userConfig);
    pins.runForward = true;
    pins.faultReset = true;
    // No separate reset address is set, so the reset value 7 is traced as the control word in
    // place of the run word.
    const int words = write_modbus_data(master, config);
    config.control.functionCode = 5;
    // Reverse at 30000 rpm: the magnitude is cut to 24000, so the trace shows 40000 (0x9C40).
    pins.rpmIn = -30000;
    pins.runForward = false;
    pins.runReverse = true;
    // Set again, because the write pass before this one cleared it when its reset was delivered.
    pins.faultReset = true;
    const int coils = write_modbus_data(master, config);
    // For the last read. Its trace stops after the "reading" line of fault-code, with no returned
    // value and nothing on standard error.
    set_fault(0x0200, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    const int failed = read_modbus_data(master, config, userConfig);
    const captured_t traced = capture_end();

    EXPECT_EQ(read, 0);
    EXPECT_EQ(words, 0);
    EXPECT_EQ(coils, 0);
    EXPECT_EQ(failed, -1);
    // Addresses and values are traced in decimal and hex, coils as TRUE or FALSE, each request
    // after an empty line.
    EXPECT_EQ(traced.out,
              "\n"
              "tornix: reading 'spindle.rpm-out' from address 8451 (0x2103)...\n"
              "tornix: returned value is 2500 (0x09C4)\n"
              "\n"
              "tornix: reading 'parameters.spindle-fault' from address 256 (0x0100)...\n"
              "tornix: returned value is TRUE\n"
              "\n"
              "tornix: reading 'parameters.fault-code' from address 512 (0x0200)...\n"
              "tornix: returned value is 42 (0x002A)\n"
              "\n"
              "tornix: setting command speed value to 2500 (0x09C4)...\n"
              "\n"
              "tornix: setting control word value to 7 (0x0007)...\n"
              "\n"
              "tornix: setting command speed value to 40000 (0x9C40)...\n"
              "\n"
              "tornix: setting direction coil to TRUE...\n"
              "\n"
              "tornix: setting run coil to TRUE...\n"
              "\n"
              "tornix: setting fault reset coil to TRUE...\n"
              "\n"
              "tornix: reading 'spindle.rpm-out' from address 8451 (0x2103)...\n"
              "tornix: returned value is 2500 (0x09C4)\n"
              "\n"
              "tornix: reading 'parameters.spindle-fault' from address 256 (0x0100)...\n"
              "tornix: returned value is TRUE\n"
              "\n"
              "tornix: reading 'parameters.fault-code' from address 512 (0x0200)...\n");
    EXPECT_EQ(traced.err, "");
}

// A signed register's trace shows the value the pins take, beside the word that came.
TEST_F(DrivePass, DebugTracesOfInputsAndSignedValues)
{
    config.rpmOut.functionCode = 4;
    config.rpmOut.isSigned = 1;
    add_parameter(2, 0, 0x0100, "drive-ready");
    // Signed, so 0x8000 is traced as -32768, while the unsigned register beside it shows 0xFFFF as
    // 65535. The hex part is in both cases the word as received.
    add_parameter(4, pinTypeS32, 0x0200, "load", 1, 1, 0, 1);
    add_parameter(4, pinTypeU32, 0x0201, "hours");
    set_input_register(0x2000, 0xFC18);
    set_discrete_input(0x0100, true);
    set_input_register(0x0200, 0x8000);
    set_input_register(0x0201, 0xFFFF);
    debugFlag = 1;

    capture_begin();
    const int read = read_modbus_data(master, config, userConfig);
    const captured_t traced = capture_end();

    EXPECT_EQ(read, 0);
    EXPECT_EQ(traced.out, "\n"
                          "tornix: reading 'spindle.rpm-out' from address 8192 (0x2000)...\n"
                          "tornix: returned value is -1000 (0xFC18)\n"
                          "\n"
                          "tornix: reading 'parameters.drive-ready' from address 256 (0x0100)...\n"
                          "tornix: returned value is TRUE\n"
                          "\n"
                          "tornix: reading 'parameters.load' from address 512 (0x0200)...\n"
                          "tornix: returned value is -32768 (0x8000)\n"
                          "\n"
                          "tornix: reading 'parameters.hours' from address 513 (0x0201)...\n"
                          "tornix: returned value is 65535 (0xFFFF)\n");
    EXPECT_EQ(traced.err, "");
}

// A direction register of its own (as a GS2): the stop word goes before the direction while the
// drive may be running, the direction first otherwise; a stop whose write failed may not have
// reached the drive.
TEST_F(DrivePass, DirectionRegisterOrderAcrossPasses)
{
    // CONTROL takes the run or stop word, DIRECTION is a register of its own with 0 for forward
    // and 1 for reverse.
    const int CONTROL = 0x3000, DIRECTION = 0x3001;
    // One history in a fixed order, as with the coils: whether the stop word or the direction goes
    // first depends on the steps before. A run word that failed counts as possibly delivered, so
    // the next stop is sent before the direction.
    struct step_t {
        const char *what;
        bool forward, reverse;
        std::vector<request_t> sent; // after the speed word
        int failAt;                  // an address that fails once, -1 none
    };
    // clang-format off
    const step_t steps[] = {
        {"start, stopped: the stop word first", false, false, {{6, CONTROL, 1, 0}, {6, DIRECTION, 1, 0}}, -1},
        {"stopped again: direction, then stop", false, false, {{6, DIRECTION, 1, 0}, {6, CONTROL, 1, 0}}, -1},
        {"a forward whose run word fails", true, false, {{6, DIRECTION, 1, 0}, {6, CONTROL, 1, 1}}, CONTROL},
        {"it may have reached the drive: stop first", false, false, {{6, CONTROL, 1, 0}, {6, DIRECTION, 1, 0}}, -1},
        {"reverse", false, true, {{6, DIRECTION, 1, 1}, {6, CONTROL, 1, 1}}, -1},
        {"forward at once", true, false, {{6, DIRECTION, 1, 0}, {6, CONTROL, 1, 1}}, -1},
        {"stop from a run: stop first, direction forward", false, false, {{6, CONTROL, 1, 0}, {6, DIRECTION, 1, 0}}, -1},
        {"reverse", false, true, {{6, DIRECTION, 1, 1}, {6, CONTROL, 1, 1}}, -1},
        {"a stop whose write fails", false, false, {{6, CONTROL, 1, 0}}, CONTROL},
        {"it may still run: stop first again", false, false, {{6, CONTROL, 1, 0}, {6, DIRECTION, 1, 0}}, -1},
        {"both run pins: forward", true, true, {{6, DIRECTION, 1, 0}, {6, CONTROL, 1, 1}}, -1},
    };
    // clang-format on
    config.control.runForwardValue = 1;
    // Forward and reverse share the run word 1, so the direction register alone tells them apart.
    config.control.runReverseValue = 1;
    config.control.stopValue = 0;
    config.control.directionAddress = DIRECTION;
    config.control.forwardValue = 0;
    config.control.reverseValue = 1;
    pins.rpmIn = 1500;
    for (const step_t &step : steps) {
        SCOPED_TRACE(step.what);
        take_requests();
        if (step.failAt >= 0)
            set_fault(step.failAt, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        // With both run pins TRUE the last step expects forward, direction 0.
        pins.runForward = step.forward;
        pins.runReverse = step.reverse;
        EXPECT_EQ(write_modbus_data(master, config), step.failAt >= 0 ? -1 : 0);
        std::vector<request_t> sent = take_requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), (request_t{6, 0x1000, 1, 2500}));
        sent.erase(sent.begin());
        EXPECT_EQ(sent, step.sent);
    }
    // The stop on exit is the stop word alone.
    EXPECT_EQ(write_stop(master, config), 0);
    // Neither a speed word nor the direction register goes with it.
    EXPECT_EQ(take_requests(), (std::vector<request_t>{{6, CONTROL, 1, 0}}));
}

// A start sequence with a state word (as an ATV): each pass reads rpm-out and the state word,
// then writes the speed and one control word; the sequence goes one word a pass, starts again
// after a stop, a delivered reset, or a state that left the running one; a failed write is sent
// again; the stop on exit is the stop word at any step.
TEST_F(DrivePass, StartSequenceWithTheStateWordAcrossPasses)
{
    // Under the mask 0x006F set below, RUNNING leaves 0x0027, just as stateValue does, while READY
    // leaves 0x0021, so the two states can be told apart. FAILS is no register value; it marks the
    // step whose state read is refused.
    const int CONTROL = 0x3000, STATE = 3201, RUNNING = 0x0637, READY = 0x0631, FAILS = -1;
    // Words sent one per write pass before the run word, so a start takes three passes: 0x0006,
    // 0x0007, 0x000F.
    config.control.startSequence = {6, 7};
    config.control.runForwardValue = 0x000F;
    config.control.runReverseValue = 0x080F;
    config.control.stopValue = 0x0000;
    config.control.faultResetValue = 0x0080;
    config.control.stateAddress = STATE;
    config.control.stateMask = 0x006F;
    config.control.stateValue = 0x0037;
    add_parameter(3, pinTypeU32, 0x0200, "p0");
    // One history again. A word counts as sent only when its write succeeded, so the failed 0x0007
    // is repeated. A state read that fails neither restarts nor stops the sequence, and the run
    // word 0x000F is sent once more.
    struct step_t {
        const char *what;
        bool forward, reset;
        int state;
        int word;   // the control word sent
        bool fails; // its write fails once
    };
    // clang-format off
    const step_t steps[] = {
        {"start, stopped", false, false, READY, 0x0000, false},
        {"run: the first word", true, false, READY, 0x0006, false},
        {"the second fails", true, false, READY, 0x0007, true},
        {"and goes again", true, false, READY, 0x0007, false},
        {"the run word", true, false, READY, 0x000F, false},
        {"running", true, false, RUNNING, 0x000F, false},
        {"the drive left the running state: from the first word", true, false, READY, 0x0006, false},
        {"the second", true, false, READY, 0x0007, false},
        {"the run word", true, false, READY, 0x000F, false},
        {"the state read fails: no proof either way", true, false, FAILS, 0x000F, false},
        {"a stop", false, false, READY, 0x0000, false},
        {"run: from the first word again", true, false, READY, 0x0006, false},
        {"a fault reset takes the control word", true, true, READY, 0x0080, false},
        {"after it, the first word", true, false, READY, 0x0006, false},
    };
    // clang-format on
    pins.rpmIn = 1500;
    set_register(0x2000, 1500);
    for (const step_t &step : steps) {
        SCOPED_TRACE(step.what);
        take_requests();
        // The refused state read ends the read pass, so that pass is expected to return -1; the
        // write pass of the same step still goes ahead.
        if (step.state == FAILS)
            set_fault(STATE, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        else
            set_register(STATE, step.state);
        if (step.fails)
            set_fault(CONTROL, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        pins.runForward = step.forward;
        pins.faultReset = step.reset;
        // Read before write, because the state word fetched by the read pass is what the write
        // pass goes by when it picks the control word.
        EXPECT_EQ(read_modbus_data(master, config, userConfig), step.state == FAILS ? -1 : 0);
        EXPECT_EQ(write_modbus_data(master, config), step.fails ? -1 : 0);
        std::vector<request_t> sent = {read_of(3, 0x2000), read_of(3, STATE), read_of(3, 0x0200),
                                       request_t{6, 0x1000, 1, 2500},
                                       request_t{6, CONTROL, 1, step.word}};
        // Entry 2 is the read of parameter p0, which comes after the state word and is not reached
        // when that read fails.
        if (step.state == FAILS)
            sent.erase(sent.begin() + 2);
        EXPECT_EQ(take_requests(), sent);
        EXPECT_EQ(pins.faultReset, step.reset && step.fails);
    }
    // Half-way through the sequence again: the stop on exit is the stop word.
    EXPECT_EQ(write_stop(master, config), 0);
    // The stop goes out in place of the second sequence word, which would have been due after the
    // 0x0006 of the last step.
    EXPECT_EQ(take_requests(), (std::vector<request_t>{{6, CONTROL, 1, 0x0000}}));
    // After it the sequence starts from its first word.
    pins.faultReset = false;
    // Without the stop in between this pass would send 0x0007; it sends 0x0006 because the stop
    // set the sequence back.
    EXPECT_EQ(write_modbus_data(master, config), 0);
    EXPECT_EQ(take_requests(),
              (std::vector<request_t>{{6, 0x1000, 1, 2500}, {6, CONTROL, 1, 0x0006}}));
}

// The state word's read is a request as any other: booked, and a failure ends the read pass
// before the user parameters.
TEST_F(DrivePass, FailedStateReadEndsThePass)
{
    const int STATE = 3201;
    config.control.startSequence = {6, 7};
    config.control.stateAddress = STATE;
    add_parameter(3, pinTypeU32, 0x0200, "p0");
    set_register(0x2000, 1234);
    set_register(0x0200, 42);
    set_fault(STATE, FAULT_EXCEPTION, 1, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    // The read of rpm-out succeeds and counts up first; the failed state read then sets the
    // counter to 0.
    okCounter = 3;
    EXPECT_EQ(read_modbus_data(master, config, userConfig), -1);
    EXPECT_EQ(take_requests(), (std::vector<request_t>{read_of(3, 0x2000), read_of(3, STATE)}));
    EXPECT_EQ(pins.lastError, EMBXILADD);
    EXPECT_EQ(pins.errorCount, 1);
    EXPECT_EQ(okCounter, 0);
    EXPECT_DOUBLE_EQ(pins.rpmOut, 1234.0);
    // Still the 0 it started with, as the pass ended before the parameter, while rpm-out was
    // already filled.
    EXPECT_EQ(userPins[0].u32, 0u);

    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    // The fault is used up, so all three requests count: rpm-out, the state word and the
    // parameter.
    EXPECT_EQ(okCounter, 3);
    EXPECT_EQ(userPins[0].u32, 42u);
}

// One coil per action (as an H100): the current command's coil ON in every pass, the others
// not at all; the reset coil as with the run coil; the stop on exit is the stop coil ON.
TEST_F(DrivePass, ActionCoilsEveryPass)
{
    // With these action coils configured, the run and direction coils that SetUp sets are not
    // written any more.
    const int FORWARD = 0x0049, REVERSE = 0x004A, STOP = 0x004B, RESET = 0x004C;
    // The command's coil is written 1 in each pass, also when the command has not changed, and no
    // coil of another action is written 0. The reset coil alone is set back: 1 in the pass of the
    // reset, 0 in the next.
    struct step_t {
        const char *what;
        bool forward, reverse, reset;
        std::vector<request_t> coils; // after the speed word
    };
    // clang-format off
    const step_t steps[] = {
        {"start, stopped", false, false, false, {{5, STOP, 1, 1}}},
        {"stopped again: the stop coil again", false, false, false, {{5, STOP, 1, 1}}},
        {"forward", true, false, false, {{5, FORWARD, 1, 1}}},
        {"forward again", true, false, false, {{5, FORWARD, 1, 1}}},
        {"reverse at once", false, true, false, {{5, REVERSE, 1, 1}}},
        {"both run pins: forward", true, true, false, {{5, FORWARD, 1, 1}}},
        {"a fault reset", false, false, true, {{5, STOP, 1, 1}, {5, RESET, 1, 1}}},
        {"the edge's end", false, false, false, {{5, STOP, 1, 1}, {5, RESET, 1, 0}}},
    };
    // clang-format on
    config.control.functionCode = 5;
    config.control.runForwardCoil = FORWARD;
    config.control.runReverseCoil = REVERSE;
    config.control.stopCoil = STOP;
    config.control.faultResetCoil = RESET;
    pins.rpmIn = 1500;
    for (const step_t &step : steps) {
        SCOPED_TRACE(step.what);
        take_requests();
        pins.runForward = step.forward;
        pins.runReverse = step.reverse;
        pins.faultReset = step.reset;
        EXPECT_EQ(write_modbus_data(master, config), 0);
        std::vector<request_t> sent = take_requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), (request_t{6, 0x1000, 1, 2500}));
        sent.erase(sent.begin());
        EXPECT_EQ(sent, step.coils);
        EXPECT_FALSE(pins.faultReset);
    }
    // The stop on exit must send the stop coil even with a run pin TRUE.
    pins.runForward = true;
    EXPECT_EQ(write_stop(master, config), 0);
    EXPECT_EQ(take_requests(), (std::vector<request_t>{{5, STOP, 1, 1}}));
}

// A signed speed word on the wire: two's complement, negative for reverse only.
TEST_F(DrivePass, SignedSpeedWord)
{
    // The run command sets the sign, and the sign of rpm-in does not matter: 1500 and -1500 rpm in
    // reverse both give -2500, which is 65536 - 2500 = 63036 or 0xF63C. The scaled 40000 does not
    // fit a signed word and is held at its limits. Both run pins together count as forward.
    const struct {
        double rpm;
        bool forward, reverse;
        int word;
    } rows[] = {
        {1500, true, false, 2500},    {1500, false, true, 0xF63C}, // -2500
        {-1500, false, true, 0xF63C}, {1500, true, true, 2500},
        {30000, false, true, 0x8000}, // -40000 held at -32768
        {30000, true, false, 0x7FFF}, // 40000 held at 32767
    };
    config.rpmIn.isSigned = 1;
    // The same control word for both directions, so the sign of the speed word is all that tells
    // reverse from forward, and the expected second request is the same in all rows.
    config.control.runReverseValue = config.control.runForwardValue;
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rpm << " " << r.forward << r.reverse);
        take_requests();
        pins.rpmIn = r.rpm;
        pins.runForward = r.forward;
        pins.runReverse = r.reverse;
        EXPECT_EQ(write_modbus_data(master, config), 0);
        EXPECT_EQ(take_requests(),
                  (std::vector<request_t>{{6, 0x1000, 1, r.word}, {6, 0x3000, 1, 0x0001}}));
    }
}

// 32-bit values: one request of two registers each, in either word order, signed or not, into
// rpm-out and every pin type; a value of one register beside them stays one request.
TEST_F(DrivePass, ThirtyTwoBitReads)
{
    // 0x000186A0 is 100000, and 0xFFFE7960 is -100000 signed or 4294867296 unsigned; the divider
    // 10 is applied after the two words are joined. The low-first rows hold the same values with
    // the registers swapped.
    struct row_t {
        word_order_t order;
        int rpmOutSigned;
        uint16_t rpmFirst, rpmSecond;
        double rpmOut;
    };
    const row_t rows[] = {
        {wordOrderHighFirst, 0, 0x0001, 0x86A0, 10000.0}, // 100000 / 10
        {wordOrderLowFirst, 0, 0x86A0, 0x0001, 10000.0},
        {wordOrderHighFirst, 1, 0xFFFE, 0x7960, -10000.0}, // -100000 / 10
        {wordOrderLowFirst, 1, 0x7960, 0xFFFE, -10000.0},
        {wordOrderHighFirst, 0, 0xFFFE, 0x7960, 429486729.6},
    };
    config.rpmOut.words = 2;
    config.rpmOut.divider = 10;
    const int u = add_parameter(4, pinTypeU32, 0x0300, "u");
    const int s = add_parameter(3, pinTypeS32, 0x0310, "s", 1, 1, 0, 1);
    const int f = add_parameter(3, pinTypeFloat, 0x0320, "f", 1, 1000, 0, 1);
    // Left at one register, to show that the word order set for the others has no effect on it:
    // 0xFFFF stays -1.
    const int one = add_parameter(3, pinTypeS32, 0x0330, "one", 1, 1, 0, 1);
    // All but "one" take two registers and get the row's word order further down.
    for (int i : {u, s, f})
        userConfig[i].words = 2;
    set_register(0x0330, 0xFFFF);
    for (const row_t &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.order == wordOrderLowFirst ? "low" : "high")
                                        << " first" << (r.rpmOutSigned ? ", signed" : ""));
        config.rpmOut.wordOrder = r.order;
        config.rpmOut.isSigned = r.rpmOutSigned;
        for (int i : {u, s, f})
            userConfig[i].wordOrder = r.order;
        const bool low = r.order == wordOrderLowFirst;
        set_register(0x2000, r.rpmFirst);
        set_register(0x2001, r.rpmSecond);
        // 0xFFFFFFFE, -2 signed; 0x00BC614E is 12345678.
        set_input_register(0x0300, 0xFFFF);
        // These two registers are not swapped with the order, so the value differs: 0xFFFFFFFE
        // with the high word first, 0xFFFEFFFF with the low word first.
        set_input_register(0x0301, 0xFFFE);
        // The registers of s and f are swapped along with the order, so their pins must show -2
        // and 12345.678 (12345678 / 1000) in all rows.
        set_register(0x0310, low ? 0xFFFE : 0xFFFF);
        set_register(0x0311, low ? 0xFFFF : 0xFFFE);
        set_register(0x0320, low ? 0x614E : 0x00BC);
        set_register(0x0321, low ? 0x00BC : 0x614E);
        okCounter = 0;
        EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
        EXPECT_EQ(take_requests(), (std::vector<request_t>{{3, 0x2000, 2, 0},
                                                           {4, 0x0300, 2, 0},
                                                           {3, 0x0310, 2, 0},
                                                           {3, 0x0320, 2, 0},
                                                           read_of(3, 0x0330)}));
        // Requests are counted, not registers: nine registers came in five requests.
        EXPECT_EQ(okCounter, 5);
        EXPECT_DOUBLE_EQ(pins.rpmOut, r.rpmOut);
        // The u32 value, the same words either way round.
        EXPECT_EQ(userPins[u].u32, low ? 0xFFFEFFFFu : 0xFFFFFFFEu);
        EXPECT_EQ(userPins[s].s32, -2);
        EXPECT_DOUBLE_EQ(userPins[f].real, 12345.678);
        EXPECT_EQ(userPins[one].s32, -1);
    }
}

// The traces of the new models: the direction word, the sequence's words, the state word, a
// signed speed word, a 32-bit value as the pin takes it, and the action coils.
TEST_F(DrivePass, DebugTracesOfTheNewModels)
{
    // The two run words are equal; the direction register at 0x3001 carries the difference.
    config.control.runForwardValue = 0x000F;
    config.control.runReverseValue = 0x000F;
    config.control.stopValue = 0x0000;
    config.control.directionAddress = 0x3001;
    config.control.startSequence = {0x0476, 0x0477};
    config.control.stateAddress = 0x0C81;
    config.rpmIn.isSigned = 1;
    config.rpmOut.words = 2;
    config.rpmOut.wordOrder = wordOrderLowFirst;
    config.rpmOut.isSigned = 1;
    // Low word first: 0x7960 and 0xFFFE make 0xFFFE7960, which the trace shows as -100000, before
    // any scaling.
    set_register(0x2000, 0x7960);
    set_register(0x2001, 0xFFFE);
    set_register(0x0C81, 0x0037);
    pins.rpmIn = 1500;
    pins.runReverse = true;
    debugFlag = 1;

    capture_begin();
    const int read = read_modbus_data(master, config, userConfig);
    // The first pass of a run, so the control word is the first of the sequence, 0x0476, traced
    // with its place "1 of 2"; the run word 0x000F does not appear yet.
    const int first = write_modbus_data(master, config);
    // Switches the same configuration over to action coils. The direction word and the sequence
    // are then no longer sent, and reverse is the single coil 0x004A.
    config.control.functionCode = 15;
    config.control.runForwardCoil = 0x0049;
    config.control.runReverseCoil = 0x004A;
    config.control.stopCoil = 0x004B;
    const int coils = write_modbus_data(master, config);
    // With action coils the stop is the stop coil set to TRUE, and no speed line goes before it.
    const int stop = write_stop(master, config);
    const captured_t traced = capture_end();

    EXPECT_EQ(read, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(coils, 0);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(traced.out, "\n"
                          "tornix: reading 'spindle.rpm-out' from address 8192 (0x2000)...\n"
                          "tornix: returned value is -100000 (0xFFFE7960)\n"
                          "\n"
                          "tornix: reading the state word from address 3201 (0x0C81)...\n"
                          "tornix: returned value is 55 (0x0037)\n"
                          "\n"
                          "tornix: setting command speed value to -2500 (0xF63C)...\n"
                          "\n"
                          "tornix: setting direction word value to 1 (0x0001)...\n"
                          "\n"
                          "tornix: setting control word value to 1142 (0x0476), start sequence "
                          "word 1 of 2...\n"
                          "\n"
                          "tornix: setting command speed value to -2500 (0xF63C)...\n"
                          "\n"
                          "tornix: setting run reverse coil to TRUE...\n"
                          "\n"
                          "tornix: setting stop coil to TRUE...\n");
    EXPECT_EQ(traced.err, "");
}

// The probe reads a 32-bit value in one request of both its registers and prints the two as
// one word, beside what the pin would show.
TEST_F(DrivePass, ProbeReadsBothWordsOfA32BitValue)
{
    config.common.componentName = "vfd";
    config.rpmOut.words = 2;
    // 0x86A0 comes first and 0x0001 second, which makes 0x000186A0, or 100000; the divider 10
    // gives the 10000 that is printed.
    config.rpmOut.wordOrder = wordOrderLowFirst;
    config.rpmOut.divider = 10;
    const int u = add_parameter(4, pinTypeU32, 0x0300, "hours");
    // Unlike the pin name, this is what the probe puts in brackets in front of the line.
    userConfig[u].groupName = "Hours";
    userConfig[u].words = 2;
    const int one = add_parameter(3, pinTypeS32, 0x0310, "load", 1, 1, 0, 1);
    userConfig[one].groupName = "Load";
    set_register(0x2000, 0x86A0);
    set_register(0x2001, 0x0001);
    set_input_register(0x0300, 0x0001);
    set_input_register(0x0301, 0x0002);
    set_register(0x0310, 0xFFFF);

    capture_begin();
    // The probe is given the configuration but no Modbus context; the serial settings it names in
    // its first line come from config.rs485.
    const int result = probe_drive(config, userConfig);
    const captured_t probed = capture_end();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(take_requests(),
              (std::vector<request_t>{{3, 0x2000, 2, 0}, {4, 0x0300, 2, 0}, read_of(3, 0x0310)}));
    // The hex part has eight digits for two registers and four for one, and shows the words in
    // their joined order, before scaling and sign.
    EXPECT_EQ(probed.out, "tornix: probe of unit 7 on " + slave.device +
                              " at 19200 baud 8N1\n"
                              "[SpindleRpmOut] function 3 address 0x2000: 0x000186A0, "
                              "vfd.spindle.rpm-out 10000\n"
                              "[Hours] function 4 address 0x0300: 0x00010002, "
                              "vfd.parameters.hours 65538\n"
                              "[Load] function 3 address 0x0310: 0xFFFF, vfd.parameters.load -1\n"
                              "tornix: 3 read, 0 failed\n");
    EXPECT_EQ(probed.err, "");
}

// The requests of a pass of neighbouring values: each address once, then in blocks of ReadBlocks
// addresses; every pin shows the same either way.
TEST_F(DrivePass, ReadBlocksMakeFewerRequestsForTheSamePins)
{
    // Nine parameters and rpm-out, with two of the parameters on one register and one value of two
    // registers.
    add_neighbours();
    // blocks is the longest span of one request. With 2, rpm-out at 0x2103 pairs with 0x2102,
    // leaving 0x2100 with 0x2101 and 0x2104 with 0x2105; the coils 0x0010 and 0x0012 span three
    // addresses and stay apart. With 6, the whole range 0x2100 to 0x2105 fits one request.
    struct row_t {
        int blocks;
        std::vector<request_t> sent;
    };
    // clang-format off
    const row_t rows[] = {
        // The bits of 0x2101 from one request.
        {0, {read_of(3, 0x2103), read_of(3, 0x2100), read_of(3, 0x2101), read_of(3, 0x2102),
             read_of(3, 0x2104), {4, 0x0300, 2, 0}, read_of(1, 0x0010), read_of(1, 0x0012),
             read_of(3, 0x2105)}},
        // rpm-out's request first, the others by function and address; coil 0x11 read through.
        {6, {{3, 0x2100, 6, 0}, {1, 0x0010, 3, 0}, {4, 0x0300, 2, 0}}},
        {2, {{3, 0x2102, 2, 0}, read_of(1, 0x0010), read_of(1, 0x0012), {3, 0x2100, 2, 0},
             {3, 0x2104, 2, 0}, {4, 0x0300, 2, 0}}},
        {125, {{3, 0x2100, 6, 0}, {1, 0x0010, 3, 0}, {4, 0x0300, 2, 0}}},
    };
    // clang-format on
    std::vector<double> first;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.blocks);
        take_requests();
        config.rs485.readBlocks = r.blocks;
        // Cleared before each pass, so a value left over from the row before cannot stand in for
        // one that was not read.
        for (user_pins_t &p : userPins)
            p = {};
        pins.rpmOut = 0;
        okCounter = 0;
        capture_begin();
        EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
        const captured_t quiet = capture_end();
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(take_requests(), r.sent);
        EXPECT_EQ(okCounter, int(r.sent.size()));
        // The row without blocks comes first and gives the pins that the other rows must match.
        if (first.empty()) {
            first = pin_values();
            continue;
        }
        EXPECT_EQ(pin_values(), first);
    }
    // And what they show is right.
    EXPECT_DOUBLE_EQ(pins.rpmOut, 1500.0);
    // Equal pins could still be equally wrong, so the values themselves are checked once, after
    // the last row.
    EXPECT_EQ(userPins[0].u32, 7u);
    EXPECT_TRUE(userPins[1].bit);
    EXPECT_FALSE(userPins[1].bitNot);
    // 0x0013 masked with 0x0018 leaves 0x0010, which counts as TRUE.
    EXPECT_TRUE(userPins[2].bit);
    EXPECT_DOUBLE_EQ(userPins[3].real, 50.0);
    // 0xFF9C is -100 signed, divided by 10.
    EXPECT_EQ(userPins[4].s32, -10);
    EXPECT_EQ(userPins[5].u32, 0x00010002u);
    EXPECT_TRUE(userPins[6].bit);
    EXPECT_FALSE(userPins[7].bit);
    EXPECT_TRUE(userPins[7].bitNot);
    EXPECT_EQ(userPins[8].s32, 325);
}

// A drive that takes no more than two addresses in one request (exception 2, as a drive that
// has no register in between): each refused block costs one failed pass and one line on
// standard error, and is read one by one from then on; the pins are right from the next pass.
TEST_F(DrivePass, ARefusedBlockIsReadOneByOneFromThenOn)
{
    add_neighbours();
    config.rs485.readBlocks = 6;
    // Two and not one, so that the 32-bit value, which needs both its registers in one request,
    // can still be read.
    slave.readsUpTo = 2;
    // One drive for all passes: the refusals are remembered in it. A new one would ask for the
    // block again and fail again.
    drive_t d = drive();
    pins.errorCount = 0;
    // The refused block of six addresses as single reads: rpm-out first, then the rest by address.
    // 0x2101 is there once although two parameters use it.
    const std::vector<request_t> rpmBlock = {read_of(3, 0x2103), read_of(3, 0x2100),
                                             read_of(3, 0x2101), read_of(3, 0x2102),
                                             read_of(3, 0x2104), read_of(3, 0x2105)};
    const std::vector<request_t> coils = {read_of(1, 0x0010), read_of(1, 0x0012)};
    const request_t hours = {4, 0x0300, 2, 0};
    // errors is the running total, so it stays at 2 once both blocks have been refused. read has
    // rpm-out at index 0 and user value n at index n + 1.
    struct pass_t {
        int result;
        std::vector<request_t> sent;
        const char *err;
        int errors;
        // Of rpm-out and each user value: read in this pass.
        std::vector<bool> read;
    };
    // The second pass reads the registers one by one and then meets the refusal of the coil block,
    // which ends it before the 32-bit value. The third has learned of both refusals and goes
    // through.
    std::vector<request_t> second = rpmBlock, third = rpmBlock;
    second.push_back({1, 0x0010, 3, 0});
    third.insert(third.end(), coils.begin(), coils.end());
    third.push_back(hours);
    const pass_t passes[] = {
        {-1,
         {{3, 0x2100, 6, 0}},
         "tornix: vfd refuses function 3 for 6 registers from address 8448 (0x2100) in one "
         "request (Illegal data address): its values are now read one by one\n",
         1,
         {false, false, false, false, false, false, false, false, false, false}},
        {-1,
         second,
         "tornix: vfd refuses function 1 for 3 coils from address 16 (0x0010) in one request "
         "(Illegal data address): its values are now read one by one\n",
         2,
         {true, true, true, true, true, true, false, false, false, true}},
        {0, third, "", 2, {true, true, true, true, true, true, true, true, true, true}},
        {0, third, "", 2, {true, true, true, true, true, true, true, true, true, true}},
    };
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; i++) {
        const pass_t &pass = passes[i];
        SCOPED_TRACE(i);
        capture_begin();
        // The message on standard error appears in the pass that was refused and not again, so the
        // last two passes must print nothing.
        EXPECT_EQ(read_drive(master, d), pass.result);
        const captured_t captured = capture_end();
        EXPECT_EQ(captured.out, "");
        EXPECT_EQ(captured.err, pass.err);
        EXPECT_EQ(take_requests(), pass.sent);
        EXPECT_EQ(pins.errorCount, pass.errors);
        if (pass.result < 0) {
            EXPECT_EQ(pins.lastError, EMBXILADD);
        }
        for (int v = 0; v < int(pass.read.size()); v++)
            EXPECT_EQ(value_read(d, v), pass.read[v]) << "value " << v;
    }
    // The pins after the split reads, kept for comparison with a pass that never used blocks.
    const std::vector<double> split = pin_values();

    // The same pins as a pass of one request per address.
    config.rs485.readBlocks = 0;
    slave.readsUpTo = 0;
    for (user_pins_t &p : userPins)
        p = {};
    EXPECT_EQ(read_modbus_data(master, config, userConfig), 0);
    EXPECT_EQ(pin_values(), split);
}

// A request of several values traces itself, then each value it fills; one of a value alone is
// traced as the value's read always was.
TEST_F(DrivePass, DebugTracesOfRequestsOfSeveralValues)
{
    add_neighbours();
    config.rs485.readBlocks = 6;
    // The state word lies on the register that "running" and "reverse" use, so one request fills
    // three values and each of them gets its own line.
    config.control.stateAddress = 0x2101;
    config.control.startSequence = {6, 7};
    slave.readsUpTo = 2;
    drive_t d = drive();
    debugFlag = 1;
    capture_begin();
    // Refused at the six-register block, so the trace has that request's line and nothing after
    // it.
    const int refused = read_drive(master, d);
    // Also ends with -1, now at the coil block. The state word's register is read straight after
    // rpm-out, ahead of the lower address 0x2100.
    const int split = read_drive(master, d);
    const captured_t traced = capture_end();
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(split, -1);
    EXPECT_EQ(traced.out,
              "\n"
              "tornix: reading 6 registers by function 3 from address 8448 (0x2100)...\n"
              "\n"
              "tornix: reading 'spindle.rpm-out' from address 8451 (0x2103)...\n"
              "tornix: returned value is 1500 (0x05DC)\n"
              "\n"
              "tornix: reading 1 register by function 3 from address 8449 (0x2101)...\n"
              "tornix: the state word at address 8449 (0x2101) is 19 (0x0013)\n"
              "tornix: 'parameters.running' at address 8449 (0x2101) is 19 (0x0013)\n"
              "tornix: 'parameters.reverse' at address 8449 (0x2101) is 19 (0x0013)\n"
              "\n"
              "tornix: reading 'parameters.fault-code' from address 8448 (0x2100)...\n"
              "tornix: returned value is 7 (0x0007)\n"
              "\n"
              "tornix: reading 'parameters.frequency' from address 8450 (0x2102)...\n"
              "tornix: returned value is 5000 (0x1388)\n"
              "\n"
              "tornix: reading 'parameters.current' from address 8452 (0x2104)...\n"
              "tornix: returned value is -100 (0xFF9C)\n"
              "\n"
              "tornix: reading 'parameters.dc-volts' from address 8453 (0x2105)...\n"
              "tornix: returned value is 325 (0x0145)\n"
              "\n"
              "tornix: reading 3 coils by function 1 from address 16 (0x0010)...\n");

    slave.readsUpTo = 0;
    // A new drive, which knows nothing of the refusals above and so asks for whole blocks again.
    drive_t whole = drive();
    capture_begin();
    const int read = read_drive(master, whole);
    const captured_t blocks = capture_end();
    EXPECT_EQ(read, 0);
    // Set although the state word had no request of its own; it came with the block.
    EXPECT_TRUE(whole.stateRead);
    // Blocks trace one line per value, with the word before scaling: frequency shows 5000 and not
    // 50. The 32-bit value is alone in its request and keeps the "returned value" form.
    EXPECT_EQ(blocks.out,
              "\n"
              "tornix: reading 6 registers by function 3 from address 8448 (0x2100)...\n"
              "tornix: 'spindle.rpm-out' at address 8451 (0x2103) is 1500 (0x05DC)\n"
              "tornix: the state word at address 8449 (0x2101) is 19 (0x0013)\n"
              "tornix: 'parameters.fault-code' at address 8448 (0x2100) is 7 (0x0007)\n"
              "tornix: 'parameters.running' at address 8449 (0x2101) is 19 (0x0013)\n"
              "tornix: 'parameters.reverse' at address 8449 (0x2101) is 19 (0x0013)\n"
              "tornix: 'parameters.frequency' at address 8450 (0x2102) is 5000 (0x1388)\n"
              "tornix: 'parameters.current' at address 8452 (0x2104) is -100 (0xFF9C)\n"
              "tornix: 'parameters.dc-volts' at address 8453 (0x2105) is 325 (0x0145)\n"
              "\n"
              "tornix: reading 3 coils by function 1 from address 16 (0x0010)...\n"
              "tornix: 'parameters.ready' at address 16 (0x0010) is TRUE\n"
              "tornix: 'parameters.fault' at address 18 (0x0012) is FALSE\n"
              "\n"
              "tornix: reading 'parameters.hours' from address 768 (0x0300)...\n"
              "tornix: returned value is 65538 (0x00010002)\n");
    EXPECT_EQ(blocks.err, "");
}

// The probe makes the plan's requests: a request of several values has a line of its own, a
// refused block is said once and its values read one by one at once; a request of one value is
// shown as it always was.
TEST_F(DrivePass, ProbeShowsTheRequestsOfSeveralValues)
{
    add_neighbours();
    config.rs485.readBlocks = 6;
    // On the register of "frequency", where the probe must show the parameter alone.
    config.control.stateAddress = 0x2102;
    config.control.startSequence = {6, 7};
    // Makes the bracketed names in the expected text the same as the pin names.
    for (int i = 0; i < userConfig.size(); i++)
        userConfig[i].groupName = userConfig[i].pinName;
    slave.readsUpTo = 2;

    capture_begin();
    const int result = probe_drive(config, userConfig);
    const captured_t probed = capture_end();
    // The refused blocks do not make the probe fail: each of their values is read singly straight
    // afterwards.
    EXPECT_EQ(result, 0);
    // The state word is not the probe's: the passes read it.
    EXPECT_EQ(take_requests(), (std::vector<request_t>{{3, 0x2100, 6, 0},
                                                       read_of(3, 0x2103),
                                                       read_of(3, 0x2100),
                                                       read_of(3, 0x2101),
                                                       read_of(3, 0x2102),
                                                       read_of(3, 0x2104),
                                                       read_of(3, 0x2105),
                                                       {1, 0x0010, 3, 0},
                                                       read_of(1, 0x0010),
                                                       read_of(1, 0x0012),
                                                       {4, 0x0300, 2, 0}}));
    // Coils are printed as words, 0x0001 or 0x0000. The last line counts values, rpm-out and nine
    // parameters, so the two refused blocks are not among the failed.
    EXPECT_EQ(probed.out,
              "tornix: probe of unit 7 on " + slave.device +
                  " at 19200 baud 8N1\n"
                  "tornix: one request of function 3 from address 0x2100 for 6 registers: "
                  "Illegal data address\n"
                  "[SpindleRpmOut] function 3 address 0x2103: 0x05DC, vfd.spindle.rpm-out 1500\n"
                  "[fault-code] function 3 address 0x2100: 0x0007, vfd.parameters.fault-code 7\n"
                  "tornix: one request of function 3 from address 0x2101 for 1 register: read\n"
                  "[running] function 3 address 0x2101: 0x0013, vfd.parameters.running TRUE, "
                  "vfd.parameters.running-not FALSE\n"
                  "[reverse] function 3 address 0x2101: 0x0013, vfd.parameters.reverse TRUE, "
                  "vfd.parameters.reverse-not FALSE\n"
                  "[frequency] function 3 address 0x2102: 0x1388, vfd.parameters.frequency 50\n"
                  "[current] function 3 address 0x2104: 0xFF9C, vfd.parameters.current -10\n"
                  "[dc-volts] function 3 address 0x2105: 0x0145, vfd.parameters.dc-volts 325\n"
                  "tornix: one request of function 1 from address 0x0010 for 3 coils: "
                  "Illegal data address\n"
                  "[ready] function 1 address 0x0010: 0x0001, vfd.parameters.ready TRUE, "
                  "vfd.parameters.ready-not FALSE\n"
                  "[fault] function 1 address 0x0012: 0x0000, vfd.parameters.fault FALSE, "
                  "vfd.parameters.fault-not TRUE\n"
                  "[hours] function 4 address 0x0300: 0x00010002, vfd.parameters.hours 65538\n"
                  "tornix: 10 read, 0 failed\n");
    // The same messages as in a read pass, on standard error, apart from the report on standard
    // output.
    EXPECT_EQ(probed.err,
              "tornix: vfd refuses function 3 for 6 registers from address 8448 (0x2100) in one "
              "request (Illegal data address): its values are now read one by one\n"
              "tornix: vfd refuses function 1 for 3 coils from address 16 (0x0010) in one "
              "request (Illegal data address): its values are now read one by one\n");

    // Blocks the drive takes: a line for each, then its values.
    slave.readsUpTo = 0;
    capture_begin();
    // A second probe with the same configuration asks for the blocks again, so nothing of the
    // first one's refusals is kept between probes.
    EXPECT_EQ(probe_drive(config, userConfig), 0);
    const captured_t whole = capture_end();
    // Three requests where the refused probe needed eleven, and the lines of the values below are
    // the same.
    EXPECT_EQ(take_requests(),
              (std::vector<request_t>{{3, 0x2100, 6, 0}, {1, 0x0010, 3, 0}, {4, 0x0300, 2, 0}}));
    EXPECT_EQ(whole.out,
              "tornix: probe of unit 7 on " + slave.device +
                  " at 19200 baud 8N1\n"
                  "tornix: one request of function 3 from address 0x2100 for 6 registers: read\n"
                  "[SpindleRpmOut] function 3 address 0x2103: 0x05DC, vfd.spindle.rpm-out 1500\n"
                  "[fault-code] function 3 address 0x2100: 0x0007, vfd.parameters.fault-code 7\n"
                  "[running] function 3 address 0x2101: 0x0013, vfd.parameters.running TRUE, "
                  "vfd.parameters.running-not FALSE\n"
                  "[reverse] function 3 address 0x2101: 0x0013, vfd.parameters.reverse TRUE, "
                  "vfd.parameters.reverse-not FALSE\n"
                  "[frequency] function 3 address 0x2102: 0x1388, vfd.parameters.frequency 50\n"
                  "[current] function 3 address 0x2104: 0xFF9C, vfd.parameters.current -10\n"
                  "[dc-volts] function 3 address 0x2105: 0x0145, vfd.parameters.dc-volts 325\n"
                  "tornix: one request of function 1 from address 0x0010 for 3 coils: read\n"
                  "[ready] function 1 address 0x0010: 0x0001, vfd.parameters.ready TRUE, "
                  "vfd.parameters.ready-not FALSE\n"
                  "[fault] function 1 address 0x0012: 0x0000, vfd.parameters.fault FALSE, "
                  "vfd.parameters.fault-not TRUE\n"
                  "[hours] function 4 address 0x0300: 0x00010002, vfd.parameters.hours 65538\n"
                  "tornix: 10 read, 0 failed\n");
    EXPECT_EQ(whole.err, "");
}
