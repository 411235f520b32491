// A Modbus TCP line: the address a file gives, and the connection to the server or gateway.
#ifndef TORNIX_TCP_LINE_H
#define TORNIX_TCP_LINE_H

#include "config.h"

#include <QByteArray>
#include <modbus.h>

// The port of Modbus TCP when an address gives none.
const int defaultTcpPort = 502;

// TEXT as HOST, HOST:PORT or [IPV6]:PORT (the port 502 when left out): 0 with *HOST and *PORT
// set, -1 when it is no such address, -2 when its port is not 1 to 65535.
int parse_tcp_address(const QString &text, QString *host, int *port);
// The address as the messages and check mode write it, with its port: HOST:PORT, [IPV6]:PORT.
QByteArray tcp_address_text(const QString &host, int port);
// What the messages call the line: its serial device, or its TCP address.
QByteArray line_name(const rs485_config_t &rs485);

// A context for the TCP line of RS485 (not connected yet), or nullptr with errno.
modbus_t *new_tcp_context(const rs485_config_t &rs485);
// modbus_connect of a TCP context, within its response time-out: 0, or -1 with errno
// (ETIMEDOUT when the server did not answer in time, ECONNREFUSED when it refused or its name
// did not resolve).
int connect_tcp(modbus_t *ctx);
// The line as run mode opens it: connected to the server, for UNIT, or nullptr once the reason
// is on standard error.
modbus_t *open_tcp_line(const rs485_config_t &rs485, int unit, const char *name);

#endif
