// The drives whose profiles tornix had first and whose LinuxCNC drivers are at hand to try
// them: the Delta VFD-B family (vfdb_vfd), the Huanyang GT (hy_gt_vfd) and the Toshiba VF-S11
// (vfs11_vfd). Each decodes its control word as its manual does, keeps its status registers in
// step with the spindle and clamps the frequency to the drive's maximum.
//
// The registers come from the profile's sources (configs/drives/*.ini), cited by the letters of
// the profile's list ([L] LinuxCNC, [M] the register maps, [P2] the Delta CP2000 manual). Some
// registers only a LinuxCNC driver reads, and no manual at hand names them: those are facts
// about that driver, said so where they are named; they answer 0 unless --set gives them one.
#include "drive-model.h"
#include "model.h"

#include <algorithm>
#include <cmath>

static uint16_t &holding(sim_t &sim, int address)
{
    return sim.map->tab_registers[address];
}

static uint16_t rounded(double value)
{
    return static_cast<uint16_t>(std::min(65535.0, std::round(std::fabs(value))));
}

// A trip shows its code in the drive's fault register, unless --fault-param names another
// place: the option is read after the setup, so it wins.
static void show_trips_at(sim_t &sim, int address)
{
    sim.faultParam.table = TABLE_REGISTERS;
    sim.faultParam.address = address;
}

// ---- Delta VFD-B, VFD-E, VFD-M, MS300 (configs/drives/delta-vfd.ini)

static const int DELTA_COMMAND = 0x2000;
static const int DELTA_FREQUENCY = 0x2001;
static const int DELTA_SPECIAL = 0x2002;
static const int DELTA_FAULT = 0x2100;
static const int DELTA_STATUS = 0x2101;
static const int DELTA_FREQUENCY_COMMAND = 0x2102;
static const int DELTA_MOTOR_RPM = 0x210C;
// Read by vfdb_vfd at its start and shown as its frequency-limit pin (0.01 Hz): parameter 01-00
// by the Delta numbering of parameters (group, number), the maximum output frequency.
static const int DELTA_MAX_FREQUENCY = 0x0100;
// Read by vfdb_vfd every pass, shown as its inverter-load-percentage; no source at hand says
// what it holds.
static const int DELTA_VFDB_READS = 0x210B;

// 2101H: bits 1-0 the run state, bits 4-3 the direction, bit 8 the frequency and bit 10 the
// run command from the communication port [M]. The run state is 00 stopped, 11 running and
// the direction 00 forward, 11 reverse (? the codes between, 01 and 10, are the turns: not
// played).
static const uint16_t DELTA_RUNNING = 0x0003;
static const uint16_t DELTA_REVERSE = 0x0018;
static const uint16_t DELTA_FROM_COMM = 0x0500;

static void delta_setup(sim_t &sim)
{
    name_address(sim, TABLE_REGISTERS, DELTA_COMMAND, 3);
    // 2100H to 2108H: fault, status, frequency command, output frequency, current, DC bus
    // (VFD-B, MS300), output voltage, 2108H the DC bus of the VFD-E; 210CH motor speed.
    name_address(sim, TABLE_REGISTERS, DELTA_FAULT, 9);
    name_address(sim, TABLE_REGISTERS, DELTA_MOTOR_RPM);
    name_address(sim, TABLE_REGISTERS, DELTA_MAX_FREQUENCY);
    name_address(sim, TABLE_REGISTERS, DELTA_VFDB_READS);
    // The example spindle's 400.00 Hz.
    holding(sim, DELTA_MAX_FREQUENCY) = 40000;
    show_trips_at(sim, DELTA_FAULT);
}

// 2000H bits 1-0: 00 nothing, 01 stop, 10 run, 11 jog and run; bits 5-4: 00 nothing, 01
// forward, 10 reverse, 11 change the direction [P2]. So the drive keeps its direction across a
// stop, and a word with 00 in a field leaves that field as it was. Jog runs as run does (the
// jog frequency is a parameter that no source here gives).
static void delta_command(sim_t &sim, uint16_t value)
{
    const uint16_t status = holding(sim, DELTA_STATUS);
    bool reverse = (status & DELTA_REVERSE) == DELTA_REVERSE;
    switch ((value >> 4) & 3) {
    case 1:
        reverse = false;
        break;
    case 2:
        reverse = true;
        break;
    case 3:
        reverse = !reverse;
        break;
    }
    holding(sim, DELTA_STATUS) =
        static_cast<uint16_t>((status & ~DELTA_REVERSE) | (reverse ? DELTA_REVERSE : 0));
    bool run = sim.spindle.direction != 0;
    switch (value & 3) {
    case 1:
        run = false;
        break;
    case 2:
    case 3:
        run = true;
        break;
    }
    drive_command(sim, run ? (reverse ? -1 : 1) : 0);
}

static bool delta_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    switch (address) {
    case DELTA_COMMAND:
        delta_command(sim, value);
        return true;
    case DELTA_FREQUENCY:
        set_speed_word(sim, std::min(value, holding(sim, DELTA_MAX_FREQUENCY)));
        return true;
    case DELTA_SPECIAL:
        // Bit 1 resets a fault [P2]; bit 0 (external fault) and bit 2 (base block) are not
        // played.
        if (value & 0x0002)
            fault_reset(sim);
        return true;
    }
    return false;
}

static void delta_update(sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    const bool running = s.direction != 0 || s.rpm != 0.0;
    uint16_t status =
        static_cast<uint16_t>((holding(sim, DELTA_STATUS) & DELTA_REVERSE) | DELTA_FROM_COMM);
    if (running)
        status |= DELTA_RUNNING;
    holding(sim, DELTA_STATUS) = status;
    holding(sim, DELTA_FREQUENCY_COMMAND) = s.speedWord;
    holding(sim, DELTA_MOTOR_RPM) = rounded(s.rpm);
}

extern const model_t deltaVfdModel = {"delta-vfd", delta_setup, delta_written, delta_update};

// ---- Huanyang GT (configs/drives/huanyang-gt.ini)

static const int GT_COMMAND = 0x1000;
static const int GT_FREQUENCY = 0x2000;
static const int GT_MOTOR_RPM = 0x3005;
static const int GT_FAULT = 0x5000;
// 2000H is % of the maximum frequency P0.03 x 100 [L] hy_gt_vfd.c:234-250.
static const int GT_FULL_SCALE = 10000;

static void gt_setup(sim_t &sim)
{
    name_address(sim, TABLE_REGISTERS, GT_COMMAND);
    name_address(sim, TABLE_REGISTERS, GT_FREQUENCY);
    // 3000H output frequency, 3002H DC bus, 3003H output voltage, 3004H current, 3005H speed,
    // 3006H power [L] hy_gt_vfd.c:599-620; 5000H the fault code.
    name_address(sim, TABLE_REGISTERS, 0x3000);
    name_address(sim, TABLE_REGISTERS, 0x3002, 5);
    name_address(sim, TABLE_REGISTERS, GT_FAULT);
    // Read by hy_gt_vfd every pass for its pins input-terminal, output-terminal, AI1, AI2,
    // HDI-frequency and external-counter; no source at hand gives them.
    name_address(sim, TABLE_REGISTERS, 0x300A, 4);
    name_address(sim, TABLE_REGISTERS, 0x3010);
    name_address(sim, TABLE_REGISTERS, 0x3014);
    show_trips_at(sim, GT_FAULT);
}

static bool gt_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    if (address == GT_FREQUENCY) {
        // Taken as signed, as the same layout's Fuling DZB manual gives -10000 to 10000 (? for
        // the GT): the size of the word sets the speed, the control word the direction.
        const int percent = std::abs(static_cast<int16_t>(value));
        set_speed_word(sim, static_cast<uint16_t>(std::min(percent, GT_FULL_SCALE)));
        return true;
    }
    if (address != GT_COMMAND)
        return false;
    // 1 run forward, 5 stop [L] hy_gt_vfd.c:201, 219; 2 run reverse, 6 coast stop, 7 fault
    // reset from a manual of the same layout (? for the GT). Other words do nothing.
    switch (value) {
    case 1:
        drive_command(sim, 1);
        break;
    case 2:
        drive_command(sim, -1);
        break;
    case 5:
    case 6:
        drive_command(sim, 0);
        break;
    case 7:
        fault_reset(sim);
        break;
    }
    return true;
}

static void gt_update(sim_t &sim)
{
    holding(sim, GT_MOTOR_RPM) = rounded(sim.spindle.rpm);
}

extern const model_t huanyangGtModel = {"huanyang-gt", gt_setup, gt_written, gt_update};

// ---- Toshiba VF-S11 (configs/drives/toshiba-vf-s11.ini)

static const int VFS11_COMMAND = 0xFA00;
static const int VFS11_FREQUENCY = 0xFA01;
static const int VFS11_STATUS = 0xFD01;
static const int VFS11_TRIP = 0xFC90;
// UL, the upper limit frequency, 0.01 Hz [L] vfs11_vfd.c:103; vfs11_vfd reads it at start.
static const int VFS11_UPPER_LIMIT = 0x0012;
static const int VFS11_OUTPUT_FREQUENCY = 0xFD00;
static const int VFS11_ESTIMATED_FREQUENCY = 0xFE16;

// FA00 [L] vfs11_vfd.c:97-121.
static const uint16_t VFS11_COMMAND_PRIORITY = 0x8000;
static const uint16_t VFS11_FREQUENCY_PRIORITY = 0x4000;
static const uint16_t VFS11_RESET = 0x2000;
static const uint16_t VFS11_EMERGENCY_STOP = 0x1000;
static const uint16_t VFS11_COAST = 0x0800;
static const uint16_t VFS11_RUN = 0x0400;
static const uint16_t VFS11_REVERSE = 0x0200;
static const uint16_t VFS11_DC_BRAKE = 0x0080;

// FD01 [L] vfs11_vfd.c:174-190.
static const uint16_t VFS11_IS_E_STOPPED = 0x1000;
static const uint16_t VFS11_IS_RUNNING = 0x0400;
static const uint16_t VFS11_IS_REVERSE = 0x0200;
static const uint16_t VFS11_IS_TRIPPED = 0x0002;

static void vfs11_setup(sim_t &sim)
{
    name_address(sim, TABLE_REGISTERS, VFS11_COMMAND, 2);
    name_address(sim, TABLE_REGISTERS, VFS11_OUTPUT_FREQUENCY, 2);
    name_address(sim, TABLE_REGISTERS, VFS11_TRIP, 2);
    // FE03 load current, FE05 output voltage [L] vfs11_vfd.c:153-154.
    name_address(sim, TABLE_REGISTERS, 0xFE03);
    name_address(sim, TABLE_REGISTERS, 0xFE05);
    name_address(sim, TABLE_REGISTERS, VFS11_UPPER_LIMIT);
    // Read by vfs11_vfd every pass; no source at hand gives them. It shows FE27 as its
    // inverter-load-percentage and scales FE16 as a frequency (0.01 Hz) into its motor-RPM, so
    // FE16 follows the output frequency here.
    name_address(sim, TABLE_REGISTERS, VFS11_ESTIMATED_FREQUENCY);
    name_address(sim, TABLE_REGISTERS, 0xFE27);
    // The example spindle's 400.00 Hz.
    holding(sim, VFS11_UPPER_LIMIT) = 40000;
    show_trips_at(sim, VFS11_TRIP);
}

// FA01 as far as the upper limit, when the line has frequency priority.
static void vfs11_frequency(sim_t &sim)
{
    const bool priority = (holding(sim, VFS11_COMMAND) & VFS11_FREQUENCY_PRIORITY) != 0;
    set_speed_word(
        sim,
        priority ? std::min(holding(sim, VFS11_FREQUENCY), holding(sim, VFS11_UPPER_LIMIT)) : 0);
}

// The drive takes the run bits only with command priority (bit 15) and the frequency only with
// frequency priority (bit 14); without them the panel has the drive, which here stands still.
// An emergency stop holds the drive stopped until a reset.
static void vfs11_command(sim_t &sim, uint16_t value)
{
    uint16_t &status = holding(sim, VFS11_STATUS);
    if (value & VFS11_RESET) {
        status &= static_cast<uint16_t>(~VFS11_IS_E_STOPPED);
        fault_reset(sim);
    }
    if (value & VFS11_EMERGENCY_STOP)
        status |= VFS11_IS_E_STOPPED;
    const bool stopped = (value & VFS11_COMMAND_PRIORITY) == 0 || (status & VFS11_IS_E_STOPPED) ||
                         (value & (VFS11_COAST | VFS11_DC_BRAKE)) || (value & VFS11_RUN) == 0;
    drive_command(sim, stopped ? 0 : (value & VFS11_REVERSE) ? -1 : 1);
    vfs11_frequency(sim);
}

static bool vfs11_written(sim_t &sim, int table, int address, uint16_t value)
{
    if (table != TABLE_REGISTERS)
        return false;
    if (address == VFS11_COMMAND) {
        vfs11_command(sim, value);
        return true;
    }
    if (address == VFS11_FREQUENCY) {
        vfs11_frequency(sim);
        return true;
    }
    return false;
}

static void vfs11_update(sim_t &sim)
{
    const spindle_t &s = sim.spindle;
    uint16_t status = holding(sim, VFS11_STATUS) & VFS11_IS_E_STOPPED;
    if (s.direction != 0 || s.rpm != 0.0)
        status |= VFS11_IS_RUNNING;
    if (s.direction < 0 || s.rpm < 0.0)
        status |= VFS11_IS_REVERSE;
    if (sim.tripped)
        status |= VFS11_IS_TRIPPED;
    holding(sim, VFS11_STATUS) = status;
    holding(sim, VFS11_ESTIMATED_FREQUENCY) = holding(sim, VFS11_OUTPUT_FREQUENCY);
}

extern const model_t toshibaVfS11Model = {"toshiba-vf-s11", vfs11_setup, vfs11_written,
                                          vfs11_update};
