#include "tcp-line.h"
#include "globals.h"
#include "request.h"

#include <cerrno>
#include <cstdio>
#include <netdb.h>
#include <sys/socket.h>

// A host name or IPv4 address: letters, digits, '-', '.' and '_'; an IPv6 address in brackets
// adds ':' and a zone after '%'.
static bool host_chars(const QString &host, bool ipv6)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        const ushort u = c.unicode();
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (alnum || u == '-' || u == '.' || u == '_')
            continue;
        if (ipv6 && (u == ':' || u == '%'))
            continue;
        return false;
    }
    return true;
}

static int parse_port(const QString &text, int *port)
{
    if (text.isEmpty())
        return -1;
    for (const QChar c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || text.size() > 5 || value < 1 || value > 65535)
        return -2;
    *port = static_cast<int>(value);
    return 0;
}

int parse_tcp_address(const QString &text, QString *host, int *port)
{
    QString name, rest;
    const bool ipv6 = text.startsWith('[');
    if (ipv6) {
        const int close = text.indexOf(']');
        if (close < 0)
            return -1;
        name = text.mid(1, close - 1);
        rest = text.mid(close + 1);
        if (!name.contains(':'))
            return -1;
    } else {
        // More than one colon is an IPv6 address without its brackets: where its port begins
        // is not known.
        const int colon = text.indexOf(':');
        if (colon >= 0 && text.indexOf(':', colon + 1) >= 0)
            return -1;
        name = colon < 0 ? text : text.left(colon);
        rest = colon < 0 ? QString() : text.mid(colon);
    }
    if (!host_chars(name, ipv6))
        return -1;
    int number = defaultTcpPort;
    if (!rest.isEmpty()) {
        if (!rest.startsWith(':'))
            return -1;
        const int rc = parse_port(rest.mid(1), &number);
        if (rc < 0)
            return rc;
    }
    *host = name;
    *port = number;
    return 0;
}

QByteArray tcp_address_text(const QString &host, int port)
{
    const QByteArray h = host.toLatin1();
    const QByteArray p = QByteArray::number(port);
    return host.contains(':') ? "[" + h + "]:" + p : h + ":" + p;
}

QByteArray line_name(const rs485_config_t &rs485)
{
    if (is_tcp_line(rs485))
        return tcp_address_text(rs485.tcpHost, rs485.tcpPort);
    return rs485.serialDevice.toLocal8Bit();
}

modbus_t *new_tcp_context(const rs485_config_t &rs485)
{
    const QByteArray host = rs485.tcpHost.toLatin1();
    const QByteArray port = QByteArray::number(rs485.tcpPort);
    return modbus_new_tcp_pi(host.constData(), port.constData());
}

int connect_tcp(modbus_t *ctx)
{
    if (modbus_connect(ctx) == 0)
        return 0;
    // libmodbus gives up a connection that its response time-out did not see made, and leaves
    // errno as the connect in progress had it.
    if (errno == EINPROGRESS)
        errno = ETIMEDOUT;
    return -1;
}

modbus_t *open_tcp_line(const rs485_config_t &rs485, int unit, const char *name)
{
    const QByteArray address = line_name(rs485);
    // libmodbus says a name that does not resolve as a refused connection: said here as it is.
    const QByteArray host = rs485.tcpHost.toLatin1();
    const QByteArray port = QByteArray::number(rs485.tcpPort);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot resolve %s: %s\n", name, host.constData(), gai_strerror(rc));
        return nullptr;
    }
    freeaddrinfo(found);
    modbus_t *ctx = new_tcp_context(rs485);
    if (!ctx)
        return nullptr;
    set_line_debug(ctx, debugFlag);
    modbus_set_slave(ctx, unit);
    if (connect_tcp(ctx) == -1) {
        fprintf(stderr, "%s: cannot connect to %s: %s\n", name, address.constData(),
                modbus_strerror(errno));
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}
