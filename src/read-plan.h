// The read pass as a plan of requests, made once per drive: the values it reads, each value
// once per address, neighbours in one request when the file allows it.
#ifndef TORNIX_READ_PLAN_H
#define TORNIX_READ_PLAN_H

#include "config.h"

#include <QVector>

// Who a value of the read pass is: rpm-out, the state word, or a user parameter by its index.
const int readRpmOut = -1;
const int readState = -2;

// The most a Modbus request reads at once.
const int maxReadRegisters = 125;
const int maxReadBits = 2000;

struct read_value_t {
    int who;
    // The request's function: 1, 2, 3 or 4 (any register but an input one is a holding one);
    // on an HY line the drive's own.
    int function;
    int address;
    // The addresses it covers: 2 for a 32-bit value, else 1.
    int count;
    // An HY drive's control status: no request, the last reply to a control byte.
    bool noRequest;
};

struct read_request_t {
    int function;
    int address;
    int count;
    // The plan's values it fills: values[firstValue] on, valueCount of them.
    int firstValue;
    int valueCount;
    // The value of no request, alone.
    bool noRequest;
};

struct read_plan_t {
    // Grouped by request, in the requests' order.
    QVector<read_value_t> values;
    QVector<read_request_t> requests;
};

// The values of one pass in the order of today's pass: rpm-out, the state word when the file
// names it (and WITHSTATE), then the user parameters in the file's order.
QVector<read_value_t> read_values(const main_config_t &config, const QVector<user_config_t> &users,
                                  bool withState);

// The requests for VALUES. BLOCKS 0: one request per address, a value whose addresses an earlier
// request reads takes its pins from it, in the values' order. BLOCKS >= 2: the values of one
// function in requests of at most BLOCKS neighbouring addresses (and what Modbus allows), read
// through the addresses between them; rpm-out's request first, the others by function and
// address.
read_plan_t plan_reads(const QVector<read_value_t> &values, int blocks);

// The drive refused request K of the plan as a block: from now on its values are read as with
// BLOCKS 0, in its place. False when that would be the same request (it is no block).
bool split_request(read_plan_t &plan, int k);

// The error of a drive that refuses a block: an address it does not have, or a count it does
// not take.
bool refuses_block(int error);

// The request reads more than one value or more addresses than its value's own: what a pass of
// one request per value would not show.
bool merged_request(const read_request_t &request, const QVector<read_value_t> &values);

// What COUNT addresses of FUNCTION are: "registers", "coils" or "inputs", or one of them.
const char *read_unit_text(int function, int count);

#endif
