// The configuration records, filled once by the loader and only read afterwards.
#ifndef TORNIX_CONFIG_H
#define TORNIX_CONFIG_H

#include <QString>
#include <QVector>

#include <cstdint>
#include <modbus.h>

// Marks a fault reset value or coil that the configuration leaves out.
const int faultResetNotSet = 0x1FFFF;
// Marks any other optional address, coil or word that the configuration leaves out.
const int valueNotSet = faultResetNotSet;

// How a 32-bit value lies in its two registers.
typedef int word_order_t;
const word_order_t wordOrderHighFirst = 0;
const word_order_t wordOrderLowFirst = 1;

// The line's protocol: standard Modbus RTU, or the Huanyang HY drive's own frames. The groups
// of a file keep it beside their keys, since what those keys mean depends on it.
typedef int protocol_t;
const protocol_t protocolModbus = 0;
const protocol_t protocolHy = 1;

// A user parameter's HAL pin type.
typedef int32_t pin_type_t;
const pin_type_t pinTypeBit = 1;
const pin_type_t pinTypeFloat = 2;
const pin_type_t pinTypeS32 = 3;
const pin_type_t pinTypeU32 = 4;

struct common_config_t {
    QString componentName;
    int maxSpeedRpm = 0;
    int minSpeedRpm = 0;
    double atSpeedThreshold = 0.0;
    // At a stop, at-speed holds once the output speed reads at most this, in rpm.
    int stoppedRpm = 0;
    // 1: the HAL file gates at-speed with the command it holds for (the at-speed-rpm pin), so
    // nothing else has to clear it between passes.
    int atSpeedGate = 0;
};

struct rs485_config_t {
    int slaveAddress = 0;
    // Modbus TCP: the server's host (a name, an IPv4 address, or an IPv6 one without its
    // brackets) and port; an empty host: the serial line of serialDevice.
    QString tcpHost;
    int tcpPort = 0;
    QString serialDevice;
    int baudRate = 0;
    int dataBits = 0;
    QString parity;
    int stopBits = 0;
    int loopDelay = 0;
    int protocolDelay = 0;
    int isConnectedDelay = 0;
    int connectionDelay = 0;
    QVector<int> connectionErrorList;
    protocol_t protocol = protocolModbus;
    // Neighbouring addresses a read request may cover, 2 or more; 0: one request per address.
    int readBlocks = 0;
};

// The line is Modbus TCP to a server or gateway, not a serial device.
inline bool is_tcp_line(const rs485_config_t &rs485)
{
    return !rs485.tcpHost.isEmpty();
}

struct control_config_t {
    int functionCode = 0;
    int address = 0;
    int runForwardValue = 0;
    int runReverseValue = 0;
    int stopValue = 0;
    int faultResetValue = faultResetNotSet;
    int runCoil = 0;
    int directionCoil = 0;
    int faultResetCoil = faultResetNotSet;
    // The register that takes FaultResetValue when it is not the control register (register
    // mode); faultResetNotSet: the control register takes it.
    int faultResetAddress = faultResetNotSet;
    // Register mode: the register that takes the direction word, when run/stop and direction
    // are separate registers; valueNotSet: the control word carries the direction.
    int directionAddress = valueNotSet;
    int forwardValue = 0;
    int reverseValue = 1;
    // Register mode: the words that go to the control register, one per pass, before a run word
    // (a drive's state machine); empty: none.
    QVector<int> startSequence;
    // The drive's state word, read every pass when stateAddress is set: running is right when
    // (state & stateMask) == stateValue.
    int stateAddress = valueNotSet;
    int stateMask = 0xFFFF;
    int stateValue = 0;
    // Coil mode: one coil per action, each written ON; valueNotSet: the run and direction coils.
    int runForwardCoil = valueNotSet;
    int runReverseCoil = valueNotSet;
    int stopCoil = valueNotSet;
    protocol_t protocol = protocolModbus;
};

struct spindle_in_config_t {
    int functionCode = 0;
    int address = 0;
    int multiplier = 0;
    int divider = 0;
    // 1: the speed word is two's complement, negative for reverse.
    int isSigned = 0;
    protocol_t protocol = protocolModbus;
};

struct spindle_out_config_t {
    int functionCode = MODBUS_FC_READ_HOLDING_REGISTERS;
    int address = 0;
    int multiplier = 0;
    int divider = 0;
    // 1: the register is two's complement, and rpm-out carries the drive's sign.
    int isSigned = 0;
    // 2: a 32-bit value in two neighbouring registers, in wordOrder.
    int words = 1;
    word_order_t wordOrder = wordOrderHighFirst;
    protocol_t protocol = protocolModbus;
};

struct main_config_t {
    common_config_t common;
    rs485_config_t rs485;
    control_config_t control;
    spindle_in_config_t rpmIn;
    spindle_out_config_t rpmOut;
};

struct user_config_t {
    QString groupName;
    int functionCode = 0;
    int address = 0;
    int multiplier = 0;
    int divider = 0;
    int bitMask = 0;
    pin_type_t pinType = 0;
    // 1: the register is two's complement (float and s32 pins).
    int isSigned = 0;
    // 2: a 32-bit value in two neighbouring registers, in wordOrder (function 3 or 4).
    int words = 1;
    word_order_t wordOrder = wordOrderHighFirst;
    QString pinName;
    protocol_t protocol = protocolModbus;
};

// A Modbus coil or discrete input: read as one bit, with no PinType. On an HY line function 1
// reads a PD parameter, a value like any other.
inline bool is_coil_parameter(const user_config_t &user)
{
    return user.protocol == protocolModbus && (user.functionCode == MODBUS_FC_READ_COILS ||
                                               user.functionCode == MODBUS_FC_READ_DISCRETE_INPUTS);
}

// A coil or discrete input parameter is always a bit; a register one is a bit when its type
// says so.
inline bool is_bit_parameter(const user_config_t &user)
{
    return is_coil_parameter(user) || user.pinType == pinTypeBit;
}

// The control function code chooses the family: run, direction and fault reset coils, or one
// command word in a register.
inline bool is_coil_control(const control_config_t &control)
{
    return control.functionCode == MODBUS_FC_WRITE_SINGLE_COIL ||
           control.functionCode == MODBUS_FC_WRITE_MULTIPLE_COILS;
}

// Coil mode with one coil per action (forward, reverse, stop) instead of run and direction.
inline bool has_action_coils(const control_config_t &control)
{
    return is_coil_control(control) && control.runForwardCoil != valueNotSet;
}

// Fault reset is configured in the field of the family that the control function code selects.
inline bool fault_reset_configured(const control_config_t &control)
{
    if (is_coil_control(control))
        return control.faultResetCoil != faultResetNotSet;
    return control.faultResetValue != faultResetNotSet;
}

#endif
