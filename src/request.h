// One Modbus RTU request and its reply, bounded in time: the request goes out through
// libmodbus (its framing, CRC and debug dump), the reply is read on the line's descriptor
// until it is whole, refused, or its time is up. Another protocol's frames (hy-frame.cpp) go
// through the same exchange with rules of their own. On a Modbus TCP line the same request
// goes in an MBAP frame on the socket, and its reply is read and checked there.
#ifndef TORNIX_REQUEST_H
#define TORNIX_REQUEST_H

#include "config.h"

#include <modbus.h>

#include <cstdint>

// libmodbus's debug switch, also for the replies that tornix reads itself.
void set_line_debug(modbus_t *ctx, int on);

// The requests, as libmodbus's calls of the same names: COUNT (or 1) on success, -1 with
// errno as libmodbus gives it for the same fault (ETIMEDOUT, EMBBADCRC, EMBBADDATA,
// EMBBADSLAVE, an exception's code, or the system's error of the line). FUNCTIONCODE chooses
// between the two forms of each: 1 or 2, 3 or 4, 6 or 16, 5 or 15.
int request_read_bits(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
                      int count, uint8_t *bits);
int request_read_registers(modbus_t *ctx, const rs485_config_t &rs485, int functionCode,
                           int address, int count, uint16_t *words);
int request_write_register(modbus_t *ctx, const rs485_config_t &rs485, int functionCode,
                           int address, uint16_t value);
int request_write_coil(modbus_t *ctx, const rs485_config_t &rs485, int functionCode, int address,
                       bool value);

// After a failed request the drive may still be talking: this waits until the line has been
// quiet for a while (every request does it first). A caller that is about to read what it
// will send calls it before, so that what goes out is what was asked for once the line is free.
void wait_for_quiet_line(modbus_t *ctx);

// How the replies of one protocol are read: the length a reply's first bytes give (as
// reply_length), the check of a whole one (as check_reply), and the longest reply a request
// may get, for its time bound.
struct reply_rules_t {
    int (*length)(const uint8_t *request, const uint8_t *reply, int have, int *error);
    int (*check)(const uint8_t *request, int requestLength, const uint8_t *reply, int length);
    int (*longest)(const uint8_t *request);
};

// One request of REQUESTLENGTH bytes (unit and the rest, without the CRC; the unit is the
// context's) and its reply in REPLY, read and checked by RULES: the reply's length, or -1 with
// errno. The silence is the caller's; the time bound and the quiet wait after a failure are
// the same for every protocol. On a TCP line the reply is unit and PDU, as an RTU frame
// without its CRC, read and checked as Modbus TCP.
int request_exchange(modbus_t *ctx, const rs485_config_t &rs485, const reply_rules_t &rules,
                     uint8_t *request, int requestLength, uint8_t *reply);

// The arithmetic of a request, free of the line.

// A USB serial adapter holds what it received for up to its latency timer (16 ms by default on
// the common chips) before it hands it on, so a reply may come in pieces that far apart: a
// request's time has this much room beyond the wire, 4 ms of it for the scheduler.
const int64_t requestMarginNs = 20 * 1000000;

// The wire time of BYTES characters on the configured line.
int64_t wire_ns(const rs485_config_t &rs485, int bytes);
// How long a request may take, from the moment it is written: the response time-out, the
// request's own wire time, the wire time of the longest reply it may get, and the room a USB
// adapter's latency timer needs.
int64_t request_bound_ns(const rs485_config_t &rs485, int64_t responseTimeoutNs, int requestBytes,
                         int replyBytes);
// How long the line must have been quiet after a failed request before the next one goes.
int64_t drain_quiet_ns(int64_t responseTimeoutNs);
// What HAVE bytes of a reply to REQUEST (unit and PDU, REQUESTLENGTH bytes, no CRC) tell:
// the whole reply's length with its CRC, 0 while too few bytes have come to know it, or -1
// with *ERROR set when the reply is refused before it is whole (another unit, another
// function, another byte count than asked for).
int reply_length(const uint8_t *request, const uint8_t *reply, int have, int *error);
// A whole reply of LENGTH bytes to REQUEST: 0, or the errno it fails with (a bad CRC, an
// exception, an echo or a count that differs from the request).
int check_reply(const uint8_t *request, int requestLength, const uint8_t *reply, int length);
// The checks of check_reply after the CRC, on a reply's unit and PDU.
int check_reply_pdu(const uint8_t *request, int requestLength, const uint8_t *reply);

// Modbus TCP: the MBAP head (transaction, protocol 0, the length of what follows it, the unit)
// goes before the unit's PDU, and no CRC after it.
const int mbapHeadBytes = 7;
// The whole frame's length that the head HEAD gives, or -1 with *ERROR set when it is no
// Modbus TCP head (another protocol, a length that no reply has).
int mbap_frame_length(const uint8_t *head, int *error);
// A whole frame of LENGTH bytes as the reply of transaction TID to REQUEST (unit and PDU,
// REQUESTLENGTH bytes): 0, or the errno it fails with (another transaction, protocol, length or
// unit, then as check_reply).
int check_tcp_reply(const uint8_t *request, int requestLength, uint16_t tid, const uint8_t *frame,
                    int length);
// The Modbus CRC of LENGTH bytes, low byte first on the line.
uint16_t modbus_crc(const uint8_t *data, int length);

#endif
