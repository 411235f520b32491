// The simulated drive's decoding of the new control keys and its drive models, played in this
// process: each case writes registers and coils as a master would and reads back what the
// drive shows.
#include "control.h"
#include "drive-model.h"
#include "model.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

// The configuration a case starts from, before its own keys.
static main_config_t base_config()
{
    // On rpmIn a speed becomes rpm * multiplier / divider, on rpmOut a register becomes register *
    // multiplier / divider rpm. With these factors 24000 rpm is written as 24000 * 1 / 6 = 4000,
    // and a 4000 read back is 4000 * 6 / 1 = 24000. A case that changes only one side keeps the
    // other side's factors from here.
    main_config_t config;
    config.rs485.slaveAddress = 1;
    config.rs485.baudRate = 19200;
    config.control.functionCode = MODBUS_FC_WRITE_SINGLE_REGISTER;
    config.control.address = 0x2000;
    config.control.runForwardValue = 1;
    config.control.runReverseValue = 2;
    config.control.stopValue = 0;
    config.rpmIn.functionCode = MODBUS_FC_WRITE_SINGLE_REGISTER;
    config.rpmIn.address = 0x2001;
    config.rpmIn.multiplier = 1; // 0.1 Hz of a 2-pole spindle
    config.rpmIn.divider = 6;
    config.rpmOut.address = 0x3005;
    config.rpmOut.multiplier = 6;
    config.rpmOut.divider = 1;
    return config;
}

// Both run values are 1, so the run word cannot carry a direction and 0x091C decides it. Its case
// writes the direction first and expects the spindle to stand still until 0x091B gets its 1.
static void separate_direction(main_config_t &c)
{
    c.control.address = 0x091B;
    c.control.runForwardValue = c.control.runReverseValue = 1;
    c.control.directionAddress = 0x091C;
    c.control.forwardValue = 0;
    c.control.reverseValue = 1;
}

// A run word counts only after 6 and then 7. The 7 is also the stop value, so writing it to a
// running drive stops it, and under the configuration's own decoding the 15 that follows is
// ignored until 6 and 7 come again. A repeated 6 does not spoil the sequence. When not running,
// that case expects 0x0058, which is 0x0037 with the bits of 0x006F flipped.
static void start_sequence(main_config_t &c)
{
    c.control.address = 8501;
    c.control.startSequence = {6, 7};
    c.control.runForwardValue = 0x000F;
    c.control.runReverseValue = 0x080F;
    c.control.stopValue = 0x0007;
    c.control.faultResetValue = 0x0080;
    c.control.stateAddress = 3201;
    c.control.stateMask = 0x006F;
    c.control.stateValue = 0x0037;
}

// With one run word for both ways, the direction has to come from the speed word: 0xF060 is 61536
// - 65536 = -4000, which is -24000 rpm.
static void signed_reference(main_config_t &c)
{
    c.rpmIn.isSigned = 1;
    c.control.runForwardValue = c.control.runReverseValue = 1;
}

// 0.01 Hz in two registers: 24000 rpm is 2400000 = 0x00249F00.
static void wide_high_first(main_config_t &c)
{
    signed_reference(c);
    c.rpmOut.words = 2;
    c.rpmOut.isSigned = 1;
    c.rpmOut.multiplier = 1;
    c.rpmOut.divider = 100;
}

// The same 2400000 as above now has 0x9F00 at 0x3005 and 0x0024 at 0x3006. Being unsigned, the
// reading is the same for -24000 rpm, so it does not tell the direction.
static void wide_low_first(main_config_t &c)
{
    wide_high_first(c);
    c.rpmOut.isSigned = 0;
    c.rpmOut.wordOrder = wordOrderLowFirst;
}

// Commands move from register values to one coil per action. No reset coil or register is
// configured here, so the case clears its trip with the keypad's reset step.
static void action_coils(main_config_t &c)
{
    c.control.functionCode = MODBUS_FC_WRITE_SINGLE_COIL;
    c.control.runForwardCoil = 0x49;
    c.control.runReverseCoil = 0x4A;
    c.control.stopCoil = 0x4B;
}

// separate_direction() has to run first, as the lines after it build on its addresses. The speed
// factors stay those of base_config(), so 4000 means 24000 rpm both when written and in the
// monitor.
static void gs2(main_config_t &c)
{
    separate_direction(c);
    c.control.faultResetAddress = 0x091E;
    c.control.faultResetValue = 1;
    c.rpmIn.address = 0x091A;
    c.rpmOut.address = 0x2103;
}

// 0.01 Hz speed, the monitor in 0.1 Hz.
static void gs4(main_config_t &c)
{
    // Only the written side gets the finer unit: 24000 rpm is 24000 * 5 / 3 = 40000 at 0x091A but
    // still 4000 at 0x2103. The limit shows in both units: 65000 is held to 60000, which is 36000
    // rpm and reads 6000 at 0x2102.
    gs2(c);
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 3;
}

// The written factors stay 1 / 6, so the case's 6500 would be 39000 rpm. It expects 35940, that is
// 5990 * 6, because the model holds the speed at 5990. The signed reading gives 0xF060, or -4000,
// at -24000 rpm.
static void atv12(main_config_t &c)
{
    start_sequence(c);
    c.rpmIn.address = 8502;
    c.rpmOut.address = 3202;
    c.rpmOut.isSigned = 1;
}

// REF1: 20000 = 100 % of a 400 Hz REF1 MAX; the output frequency in 0.1 Hz.
static void acs355(main_config_t &c)
{
    // Both run words are 0x047F, so the sign of the speed word gives the direction: 24000 * 5 / 6
    // = 20000 runs forward, and 0xB1E0, which is -20000, runs in reverse. After the stop word
    // 0x047E the case needs only 0x0477 and 0x047F to run again, but after a trip and its reset it
    // needs 0x0476 as well.
    c.control.address = 0;
    c.control.startSequence = {0x0476, 0x0477};
    c.control.runForwardValue = c.control.runReverseValue = 0x047F;
    c.control.stopValue = 0x047E;
    c.rpmIn.address = 1;
    c.rpmIn.isSigned = 1;
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 6;
    c.rpmOut.address = 102;
}

// 01.06, int32 0.01 Hz, low word first.
static void acs580(main_config_t &c)
{
    // The control word and speed word stay those of acs355(), and only the reading is replaced. At
    // -24000 rpm it is -24000 * 5 / 3 = -40000 = 0xFFFF63C0, so 20211 holds 0x63C0 and 20212 holds
    // 0xFFFF.
    acs355(c);
    c.rpmOut.address = 20211;
    c.rpmOut.words = 2;
    c.rpmOut.isSigned = 1;
    c.rpmOut.wordOrder = wordOrderLowFirst;
    c.rpmOut.multiplier = 3;
    c.rpmOut.divider = 5;
}

// The speed is read from the input registers, a table apart from the holding registers, so the
// case checks it with =input. The factors are those of base_config(), and a written 9000 is held
// to 4000, or 24000 rpm.
static void h100(main_config_t &c)
{
    action_coils(c);
    c.rpmIn.address = 0x0201;
    c.rpmOut.functionCode = MODBUS_FC_READ_INPUT_REGISTERS;
    c.rpmOut.address = 0;
}

// One coil runs the drive and another sets its direction, so reversing needs no new run command.
// The speed fills registers 0 and 1, high word first: with 40000 in register 1, a 1 in register 0
// asks for 65536 + 40000 = 105536, and the case expects the speed to stay at its limit of 24000
// rpm.
static void wj200(main_config_t &c)
{
    c.control.functionCode = MODBUS_FC_WRITE_SINGLE_COIL;
    c.control.runCoil = 0;
    c.control.directionCoil = 1;
    c.control.faultResetCoil = 3;
    c.rpmIn.functionCode = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    c.rpmIn.address = 1;
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 3;
    c.rpmOut.address = 0x1000;
    c.rpmOut.words = 2;
    c.rpmOut.multiplier = 3;
    c.rpmOut.divider = 5;
}

// The Delta common map as configs/drives/delta-vfd.ini gives it.
static void delta(main_config_t &c)
{
    // The control word is read by fields, which the case tests with words not configured here.
    // From reverse, 0x0031 stops the drive and flips the kept direction, so the 0x0002 after it, a
    // run without a direction, turns forward. Register 0x0100 sets the limit: 30000 there holds a
    // written 50000 to 30000 * 3 / 5 = 18000 rpm.
    c.control.runForwardValue = 0x0012;
    c.control.runReverseValue = 0x0022;
    c.control.stopValue = 0x0001;
    c.control.faultResetAddress = 0x2002;
    c.control.faultResetValue = 0x0002;
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 3;
    c.rpmOut.address = 0x2103;
    c.rpmOut.multiplier = 3;
    c.rpmOut.divider = 5;
}

// The Huanyang GT: % of 400 Hz x 100, the output frequency in 0.01 Hz.
static void huanyang_gt(main_config_t &c)
{
    // Full scale is 24000 * 5 / 12 = 10000, so 12000 is held there. The model takes the size of a
    // negative speed word and leaves the direction to the control word: 0xF15A is -3750, or 9000
    // rpm, and turns in reverse under 2 but forward under 1.
    c.control.address = 0x1000;
    c.control.runForwardValue = 1;
    c.control.runReverseValue = 2;
    c.control.stopValue = 5;
    c.control.faultResetValue = 7;
    c.rpmIn.address = 0x2000;
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 12;
    c.rpmOut.address = 0x3000;
    c.rpmOut.multiplier = 3;
    c.rpmOut.divider = 5;
}

// In these words 0x0400 is run and 0x0200 is reverse. The case expects no motion from 0x0400 or
// 0x8400, which lack one or both of the two bits in 0xC000. Speeds are 5 / 3 of the rpm, so 20000
// is 12000 rpm.
static void vf_s11(main_config_t &c)
{
    c.control.address = 0xFA00;
    c.control.runForwardValue = 0xC400;
    c.control.runReverseValue = 0xC600;
    c.control.stopValue = 0xC000;
    c.control.faultResetValue = 0xE000;
    c.rpmIn.address = 0xFA01;
    c.rpmIn.multiplier = 5;
    c.rpmIn.divider = 3;
    c.rpmOut.address = 0xFD00;
    c.rpmOut.multiplier = 3;
    c.rpmOut.divider = 5;
}

// A case: its configuration and model (none: the configuration's own decoding), and its steps,
// one a line:
//   reg A V | coil A 0/1     a master writes register A (function 6) or coil A (function 5)
//   trip | reset             the drive trips (code 1), or is reset from its keypad
//   rpm R                    the spindle turns at R (signed); the acceleration is 0
//   =reg A V | =input A V | =coil A 0/1   what a read of that address gives
//   exists T A | lacks T A   under --strict, address A of table T (reg, input, coil) is
//                            answered or not
struct model_case_t {
    const char *what;
    // Called once on a fresh base_config(), so it needs to set only what differs from it.
    void (*config)(main_config_t &);
    const char *model;
    const char *steps;
};

// Rows without a model test how the configuration's keys are decoded, the others a named drive
// model. Steps of a row share one drive, so each depends on those before it. In the first row 4000
// and direction 1 leave the spindle at 0, the run word then gives -24000, and direction 0 turns
// the running spindle to 24000. Adjacent literals join into one string, so a step ends at its \n
// and not at the end of the source line.
static const model_case_t modelCases[] = {
    {"DirectionAddress: the direction word alone runs nothing, the run word runs its way",
     separate_direction, nullptr,
     "reg 0x2001 4000\n reg 0x091C 1\n rpm 0\n reg 0x091B 1\n rpm -24000\n"
     "reg 0x091C 0\n rpm 24000\n reg 0x091B 0\n rpm 0\n reg 0x091B 1\n rpm 24000"},
    {"StartSequence: a run word before it is ignored, the state word follows, a trip needs "
     "reset and sequence",
     start_sequence, nullptr,
     "reg 0x2001 4000\n reg 8501 15\n rpm 0\n =reg 3201 0x0058\n"
     "reg 8501 6\n reg 8501 15\n rpm 0\n reg 8501 7\n =reg 3201 0x0058\n"
     "reg 8501 15\n rpm 24000\n =reg 3201 0x0037\n reg 8501 0x080F\n rpm -24000\n"
     "trip\n rpm 0\n =reg 3201 0x0058\n reg 8501 6\n reg 8501 7\n reg 8501 15\n rpm 0\n"
     "reg 8501 0x0080\n reg 8501 15\n rpm 0\n reg 8501 6\n reg 8501 7\n reg 8501 15\n"
     "rpm 24000\n reg 8501 7\n rpm 0\n =reg 3201 0x0058\n reg 8501 15\n rpm 0\n"
     "reg 8501 6\n reg 8501 6\n reg 8501 7\n reg 8501 15\n rpm 24000"},
    {"Signed speed word: the sign gives the direction of the one run word", signed_reference,
     nullptr,
     "reg 0x2001 0xF060\n reg 0x2000 1\n rpm -24000\n reg 0x2001 4000\n rpm 24000\n"
     "reg 0x2000 0\n rpm 0\n reg 0x2001 0xF060\n rpm 0"},
    {"Words=2 HighFirst, signed: the high word first, two's complement in reverse", wide_high_first,
     nullptr,
     "reg 0x2001 4000\n reg 0x2000 1\n =reg 0x3005 0x0024\n =reg 0x3006 0x9F00\n"
     "reg 0x2001 0xF060\n =reg 0x3005 0xFFDB\n =reg 0x3006 0x6100\n exists reg 0x3006\n"
     "lacks reg 0x3007"},
    {"Words=2 LowFirst, unsigned: the low word first, the magnitude in reverse", wide_low_first,
     nullptr,
     "reg 0x2001 0xF060\n reg 0x2000 1\n rpm -24000\n =reg 0x3005 0x9F00\n =reg 0x3006 0x0024"},
    {"Action coils: each takes ON, OFF changes nothing, a trip holds it stopped", action_coils,
     nullptr,
     "reg 0x2001 4000\n coil 0x49 1\n rpm 24000\n coil 0x4A 1\n rpm -24000\n coil 0x4A 0\n"
     "rpm -24000\n coil 0x4B 1\n rpm 0\n coil 0x49 1\n trip\n rpm 0\n coil 0x49 1\n rpm 0\n"
     "reset\n coil 0x4A 1\n rpm -24000\n exists coil 0x4B\n lacks coil 0x00"},

    {"Delta: 2000H by its fields, the direction kept across a stop, held to 0100H, reset by 2002H",
     delta, "delta-vfd",
     "reg 0x2001 40000\n reg 0x2000 0x0012\n rpm 24000\n =reg 0x2101 0x0503\n"
     "=reg 0x2102 40000\n =reg 0x2103 40000\n =reg 0x210C 24000\n reg 0x2000 0x0022\n"
     "rpm -24000\n =reg 0x2101 0x051B\n reg 0x2000 0x0021\n rpm 0\n =reg 0x2101 0x0518\n"
     "reg 0x2000 0x0002\n rpm -24000\n reg 0x2000 0x0000\n rpm -24000\n reg 0x2000 0x0031\n"
     "rpm 0\n =reg 0x2101 0x0500\n reg 0x2000 0x0002\n rpm 24000\n reg 0x2001 50000\n"
     "rpm 24000\n reg 0x0100 30000\n reg 0x2001 50000\n rpm 18000\n trip\n rpm 0\n"
     "=reg 0x2100 1\n =reg 0x2101 0x0500\n reg 0x2000 0x0012\n rpm 0\n reg 0x2002 0x0002\n"
     "=reg 0x2100 0\n rpm 0\n reg 0x2000 0x0012\n rpm 18000\n exists reg 0x210B\n"
     "exists reg 0x0100\n exists reg 0x2108\n lacks reg 0x2109\n lacks reg 0x2003"},
    {"Huanyang GT: 1000H's words, 2000H signed and held to 100 %, reset by 7", huanyang_gt,
     "huanyang-gt",
     "reg 0x2000 10000\n reg 0x1000 1\n rpm 24000\n =reg 0x3000 40000\n =reg 0x3005 24000\n"
     "reg 0x1000 2\n rpm -24000\n reg 0x2000 12000\n rpm -24000\n reg 0x2000 0xF15A\n"
     "rpm -9000\n reg 0x1000 5\n rpm 0\n reg 0x1000 3\n rpm 0\n reg 0x1000 1\n rpm 9000\n"
     "trip\n rpm 0\n =reg 0x5000 1\n reg 0x1000 1\n rpm 0\n reg 0x1000 7\n =reg 0x5000 0\n"
     "reg 0x1000 1\n rpm 9000\n reg 0x1000 6\n rpm 0\n exists reg 0x3014\n"
     "exists reg 0x3006\n lacks reg 0x3001"},
    {"VF-S11: FA00 by its bits, the priorities, held to UL, emergency stop until a reset", vf_s11,
     "toshiba-vf-s11",
     "reg 0xFA01 20000\n reg 0xFA00 0xC440\n rpm 12000\n =reg 0xFD01 0x0400\n"
     "=reg 0xFE16 20000\n reg 0xFA00 0xC640\n rpm -12000\n =reg 0xFD01 0x0600\n"
     "reg 0xFA00 0xC240\n rpm 0\n =reg 0xFD01 0\n reg 0xFA00 0x0400\n rpm 0\n"
     "reg 0xFA00 0xC400\n rpm 12000\n reg 0xFA00 0x8400\n rpm 0\n reg 0xFA00 0xC400\n"
     "reg 0xFA01 50000\n rpm 24000\n reg 0xFA00 0xD400\n rpm 0\n =reg 0xFD01 0x1000\n"
     "reg 0xFA00 0xC400\n rpm 0\n reg 0xFA00 0xE000\n =reg 0xFD01 0\n reg 0xFA00 0xC400\n"
     "rpm 24000\n reg 0xFA00 0xCC00\n rpm 0\n reg 0xFA00 0xC400\n trip\n rpm 0\n"
     "=reg 0xFD01 0x0002\n =reg 0xFC90 1\n reg 0xFA00 0xC400\n rpm 0\n reg 0xFA00 0xE000\n"
     "=reg 0xFD01 0\n reg 0xFA00 0xC400\n rpm 24000\n exists reg 0xFE27\n"
     "exists reg 0x0012\n lacks reg 0xFD02"},

    {"GS2: run and direction registers, the monitor block, held to 400 Hz, serial fault and "
     "reset",
     gs2, "automationdirect-gs2",
     "reg 0x091A 4000\n reg 0x091B 1\n rpm 24000\n =reg 0x2101 0x0003\n =reg 0x2102 4000\n"
     "=reg 0x2103 4000\n =reg 0x2107 24000\n reg 0x091C 1\n rpm -24000\n =reg 0x2101 0x001B\n"
     "reg 0x091A 5000\n rpm -24000\n reg 0x091D 1\n rpm 0\n =reg 0x2100 1\n =reg 0x2101 0\n"
     "reg 0x091B 1\n rpm 0\n reg 0x091E 1\n =reg 0x2100 0\n rpm 0\n reg 0x091B 1\n"
     "rpm -24000\n reg 0x091B 0\n rpm 0\n exists reg 0x2105\n exists reg 0x210C\n"
     "lacks reg 0x091F\n exists reg 0x0605\n lacks reg 0x210D"},
    {"GS4: 0.01 Hz speed held to 600 Hz, the monitor in 0.1 Hz", gs4, "automationdirect-gs4",
     "reg 0x091A 40000\n reg 0x091B 1\n rpm 24000\n =reg 0x2103 4000\n reg 0x091A 65000\n"
     "rpm 36000\n =reg 0x2102 6000\n exists reg 0x091F\n lacks reg 0x0101"},
    {"ATV12: DRIVECOM 6, 7, 15; bit 11 reverse; halt; fault state; reset on the rising edge", atv12,
     "schneider-atv12",
     "reg 8502 4000\n reg 8501 15\n rpm 0\n =reg 3201 0x0050\n reg 8501 6\n =reg 3201 0x0031\n"
     "reg 8501 15\n rpm 0\n reg 8501 7\n =reg 3201 0x0033\n reg 8501 15\n =reg 3201 0x0037\n"
     "rpm 24000\n =reg 3202 4000\n reg 8501 0x080F\n rpm -24000\n =reg 3202 0xF060\n"
     "reg 8501 0x090F\n rpm 0\n =reg 3201 0x0037\n reg 8501 0x080F\n reg 8502 0xF060\n"
     "rpm 24000\n reg 8502 6500\n rpm -35940\n trip\n =reg 3201 0x0008\n rpm 0\n"
     "=reg 7121 1\n reg 8501 15\n rpm 0\n reg 8501 0x0080\n =reg 3201 0x0050\n reg 8501 15\n"
     "rpm 0\n reg 8501 6\n reg 8501 7\n reg 8501 15\n rpm 35940\n reg 8501 7\n rpm 0\n"
     "=reg 3201 0x0033\n exists reg 3204\n exists reg 8604\n lacks reg 3205"},
    {"ACS355 FULL: 0x0476, 0x0477, 0x047F; REF1's sign; held to 20000; reset on bit 7's edge",
     acs355, "abb-acs355",
     "reg 1 20000\n reg 0 0x047F\n rpm 0\n =reg 3 0x0270\n reg 0 0x0476\n =reg 3 0x0231\n"
     "reg 0 0x0477\n =reg 3 0x0233\n reg 0 0x047F\n rpm 24000\n =reg 3 0x0337\n"
     "=reg 102 4000\n =reg 100 24000\n reg 1 0xB1E0\n rpm -24000\n =reg 100 0xA240\n"
     "=reg 102 4000\n reg 1 30000\n rpm 24000\n reg 0 0x047E\n rpm 0\n =reg 3 0x0231\n"
     "reg 0 0x047F\n rpm 0\n reg 0 0x0477\n reg 0 0x047F\n rpm 24000\n trip\n rpm 0\n =reg 3 "
     "0x0238\n =reg 400 1\n reg 0 0x047F\n"
     "rpm 0\n reg 0 0x04FF\n =reg 3 0x0270\n rpm 0\n reg 0 0x0476\n reg 0 0x0477\n"
     "reg 0 0x047F\n rpm 24000\n exists reg 106\n exists reg 9801\n lacks reg 2"},
    {"ACS355 LIM: 0x0006, 0x0007, 0x000F run", acs355, "abb-acs355",
     "reg 1 10000\n reg 0 0x000F\n rpm 0\n reg 0 0x0006\n reg 0 0x0007\n reg 0 0x000F\n"
     "rpm 12000\n reg 0 0x0007\n rpm 0"},
    {"ACS580: 01.06 int32 low word first, ACT1 in REF1's units", acs580, "abb-acs580",
     "reg 1 0xB1E0\n reg 0 0x0476\n reg 0 0x0477\n reg 0 0x047F\n rpm -24000\n"
     "=reg 20211 0x63C0\n =reg 20212 0xFFFF\n =reg 4 0xB1E0\n reg 1 20000\n rpm 24000\n"
     "=reg 20211 0x9C40\n =reg 20212 0\n exists reg 20222\n exists reg 4\n lacks reg 20213"},
    {"H100: a coil per action, the running frequency by function 4, held to 400 Hz", h100,
     "huanyang-h100",
     "reg 0x0201 4000\n coil 0x49 1\n rpm 24000\n =input 0 4000\n coil 0x4A 1\n rpm -24000\n"
     "=input 0 4000\n coil 0x4A 0\n rpm -24000\n coil 0x4B 1\n rpm 0\n reg 0x0201 9000\n"
     "coil 0x49 1\n rpm 24000\n =reg 0x0005 4000\n =reg 0x008F 2\n exists reg 0x000B\n"
     "exists input 1\n lacks coil 0x48"},
    {"WJ200: run and direction coils, F001 and d001 high word first, status coils, trip and "
     "reset",
     wj200, "hitachi-wj200",
     "=coil 0x10 1\n =coil 0x27 1\n reg 1 40000\n coil 0 1\n rpm 24000\n =coil 0x0E 1\n"
     "=coil 0x13 1\n =coil 0x27 0\n =coil 0x0F 0\n =reg 0x1000 0\n =reg 0x1001 40000\n"
     "=reg 0x1003 1\n coil 1 1\n rpm -24000\n =coil 0x0F 1\n =reg 0x1003 2\n =reg 0x1001 40000\n"
     "reg 0 1\n rpm -24000\n reg 0 0\n reg 1 20000\n rpm -12000\n coil 2 1\n rpm 0\n"
     "=coil 0x17 1\n =coil 0x10 0\n =coil 0x0E 0\n =coil 0x13 0\n =coil 0x27 1\n"
     "=reg 0x0011 1\n =reg 0x0010 1\n coil 0 1\n rpm 0\n coil 3 1\n =coil 0x17 0\n"
     "=coil 0x10 1\n =coil 3 0\n rpm 0\n coil 0 1\n rpm -12000\n exists reg 0x1025\n"
     "exists coil 0x27\n exists coil 0x18\n lacks coil 0x19\n lacks coil 0x28"},
};

// googletest finds this by its name and the argument's type, and so has to be in the same
// namespace as model_case_t. Without it a failing case would be shown as the raw bytes of its
// pointers.
static void PrintTo(const model_case_t &c, std::ostream *os)
{
    *os << c.what;
}

// Any name other than coil or input means the holding registers, so a misspelt table in exists or
// lacks is not reported.
static int table_of(const std::string &name)
{
    return name == "coil" ? TABLE_COILS : name == "input" ? TABLE_INPUT_REGISTERS : TABLE_REGISTERS;
}

// googletest builds a new fixture for each row, so no registers, trip or speed carry over from one
// case to the next.
class SimModel : public ::testing::TestWithParam<model_case_t> {
  protected:
    sim_t sim;

    void SetUp() override
    {
        const model_case_t &c = GetParam();
        sim.config = base_config();
        c.config(sim.config);
        if (c.model) {
            sim.model = find_model(c.model);
            // A fatal failure in SetUp() skips the test body, so no step runs on a drive without
            // its model.
            ASSERT_NE(sim.model, nullptr) << c.model;
        }
        // All four tables have 65536 entries, so every 16-bit address can index them directly.
        // Whether an address is answered is therefore not a matter of table size: exists and lacks
        // ask addresses_exist() instead.
        sim.map = modbus_mapping_new(0x10000, 0x10000, 0x10000, 0x10000);
        ASSERT_NE(sim.map, nullptr);
        // The cases expect the commanded speed at the next move_spindle(). A ramp would make the
        // result depend on how long the test took.
        sim.spindle.accel = 0.0;
        sim.spindle.last = now();
        // As under --strict: the configuration's addresses, then the model's.
        name_addresses(sim);
        setup_model(sim);
        move_spindle(sim);
    }

    // googletest calls this even after a fatal failure in SetUp(), so the map can be null here.
    void TearDown() override
    {
        if (sim.map)
            modbus_mapping_free(sim.map);
    }

    // A write as libmodbus carries it out: the table first, then the drive's decoding.
    void write(int table, int address, int value)
    {
        // A serial frame of function 5 or 6 is 8 bytes long. They stay zero here, as the function,
        // address and value are passed on their own.
        const uint8_t request[8] = {};
        if (table == TABLE_COILS) {
            sim.map->tab_bits[address] = value != 0;
            // The table holds 0 or 1, but a function 5 request carries 0xFF00 for ON and 0x0000
            // for OFF.
            request_done(sim, request, 8, MODBUS_FC_WRITE_SINGLE_COIL, address, value ? 0xFF00 : 0);
        } else {
            sim.map->tab_registers[address] = static_cast<uint16_t>(value);
            request_done(sim, request, 8, MODBUS_FC_WRITE_SINGLE_REGISTER, address, value);
        }
        // Moving the spindle after each write lets the command take effect before the next one
        // replaces it.
        move_spindle(sim);
    }

    // The spindle moves first, so that what is read belongs to the present state. Registers come
    // back as 0 to 65535, which is why steps give a negative reading as its 16-bit word, 0xF060
    // and not -4000.
    int read(int table, int address)
    {
        move_spindle(sim);
        switch (table) {
        case TABLE_COILS:
            return sim.map->tab_bits[address];
        case TABLE_INPUT_REGISTERS:
            return sim.map->tab_input_registers[address];
        default:
            return sim.map->tab_registers[address];
        }
    }
};

TEST_P(SimModel, PlaysTheDrive)
{
    const model_case_t &c = GetParam();
    std::istringstream steps(c.steps);
    std::string line;
    while (std::getline(steps, line)) {
        std::istringstream words(line);
        std::string verb, first, second;
        // Extraction skips the space that starts most lines and leaves absent words empty.
        // std::stoi throws on an empty string, so number() is called only in branches whose steps
        // have that word. Base 0 takes decimal and 0x forms, but would read a leading 0 as octal.
        words >> verb >> first >> second;
        const std::string where = std::string(c.what) + ": at '" + line + "'";
        // The numbers of a step: an address and a value, or a table and an address.
        const auto number = [](const std::string &text) { return std::stoi(text, nullptr, 0); };
        if (verb == "trip") {
            // Code 1 is what the model cases then read back from their fault registers, such as
            // 0x2100 or 7121.
            trip(sim, 1);
        } else if (verb == "reset") {
            fault_reset(sim);
        } else if (verb == "rpm") {
            move_spindle(sim);
            // The comparison has no tolerance, so the cases use speeds that convert to whole rpm.
            EXPECT_EQ(sim.spindle.rpm, number(first)) << where;
        } else if (verb == "reg" || verb == "coil") {
            write(table_of(verb), number(first), number(second));
        } else if (verb[0] == '=') {
            // The first character is dropped, so =coil reads the table that coil writes.
            EXPECT_EQ(read(table_of(verb.substr(1)), number(first)), number(second)) << where;
        } else if (verb == "exists" || verb == "lacks") {
            // Here the table is the first word and the address the second, unlike in the read and
            // write steps.
            EXPECT_EQ(addresses_exist(sim, table_of(first), number(second), 1), verb == "exists")
                << where;
        } else {
            // An empty line ends up here too. Neither this nor a failed EXPECT_EQ stops the case,
            // so one wrong step can make later ones fail as well.
            ADD_FAILURE() << "no such step: " << where;
        }
    }
}

// Each row becomes a test of its own, numbered by its place in the table, so a row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SimModel, ::testing::ValuesIn(modelCases));

// --set of a user value in two registers: the whole 32-bit value in its word order, negative
// when Signed; beyond its range refused.
TEST(SimModelSet, WideUserValue)
{
    sim_t sim;
    sim.config = base_config();
    user_config_t user;
    // The texts below say both power and Power, and each has to find this one value.
    user.groupName = "Power";
    user.pinName = "power";
    user.functionCode = MODBUS_FC_READ_INPUT_REGISTERS;
    user.address = 0x10;
    user.pinType = pinTypeS32;
    user.isSigned = 1;
    user.words = 2;
    user.wordOrder = wordOrderLowFirst;
    sim.users.append(user);
    sim.map = modbus_mapping_new(0x10000, 0x10000, 0x10000, 0x10000);
    ASSERT_NE(sim.map, nullptr);
    // -2 is 0xFFFFFFFE, and low word first puts 0xFFFE at 0x10 and 0xFFFF at 0x11.
    EXPECT_EQ(set_value(sim, "power=-2"), 0);
    EXPECT_EQ(sim.map->tab_input_registers[0x10], 0xFFFE);
    EXPECT_EQ(sim.map->tab_input_registers[0x11], 0xFFFF);
    EXPECT_EQ(set_value(sim, "Power=0x12345"), 0);
    EXPECT_EQ(sim.map->tab_input_registers[0x10], 0x2345);
    EXPECT_EQ(sim.map->tab_input_registers[0x11], 0x0001);
    // 2147483648 is 2^31, one more than a signed 32-bit value can hold.
    EXPECT_EQ(set_value(sim, "power=2147483648"), -1);
    // This test has no fixture to free the map. Failed EXPECT_EQ checks do not return, so this
    // line is still reached after them.
    modbus_mapping_free(sim.map);
}
