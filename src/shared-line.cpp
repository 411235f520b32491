// The drives of one line: what their files must agree on, and what each must have of its own.
#include "shared-line.h"
#include "globals.h"

#include <algorithm>
#include <cstdio>

// Two files that must agree on KEY and do not, or must differ on it and do not: -1.
static int line_refused(const char *first, const char *second, const char *how, const char *key)
{
    fprintf(stderr, "%s: %s and %s give %s %s.\n", qPrintable(exeName), first, second, how, key);
    return -1;
}

static QVector<int> sorted(QVector<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The line is one: every file gives its settings, and each drive has a name and unit of its own.
int check_shared_line(char *const files[], const QVector<main_config_t> &configs)
{
    const rs485_config_t &line = configs[0].rs485;
    for (int i = 1; i < configs.size(); i++) {
        const rs485_config_t &r = configs[i].rs485;
        const struct {
            bool same;
            const char *key;
        } keys[] = {
            {r.tcpHost == line.tcpHost && r.tcpPort == line.tcpPort, "TcpAddress"},
            {r.serialDevice == line.serialDevice, "SerialDevice"},
            {r.baudRate == line.baudRate, "BaudRate"},
            {r.dataBits == line.dataBits, "DataBits"},
            {r.parity == line.parity, "Parity"},
            {r.stopBits == line.stopBits, "StopBits"},
            {r.protocolDelay == line.protocolDelay, "ProtocolDelay"},
            {r.loopDelay == line.loopDelay, "LoopDelay"},
            {r.connectionDelay == line.connectionDelay, "ConnectionDelay"},
            {sorted(r.connectionErrorList) == sorted(line.connectionErrorList),
             "ConnectionErrorList"},
            {r.protocol == line.protocol, "Protocol"},
        };
        for (const auto &key : keys) {
            if (!key.same)
                return line_refused(files[0], files[i], "different", key.key);
        }
        for (int j = 0; j < i; j++) {
            if (configs[i].common.componentName == configs[j].common.componentName)
                return line_refused(files[j], files[i], "the same", "ComponentName");
            if (r.slaveAddress == configs[j].rs485.slaveAddress)
                return line_refused(files[j], files[i], "the same", "SlaveAddress");
        }
    }
    return 0;
}

line_turn_t silent_turn(const silent_drive_t &silent, int64_t nowNs, int connectionDelayMs)
{
    if (silent.failedPasses < silentPasses)
        return turnPass;
    return nowNs - silent.askedNs >= static_cast<int64_t>(connectionDelayMs) * 1000000 ? turnAsk
                                                                                       : turnSkip;
}

bool silent_after(silent_drive_t &silent, line_turn_t turn, bool answered, int64_t nowNs)
{
    const bool wasSilent = silent.failedPasses >= silentPasses;
    if (turn == turnSkip)
        return false;
    if (answered) {
        silent.failedPasses = 0;
        return wasSilent;
    }
    if (turn == turnAsk) {
        // The next ask waits ConnectionDelay after this one ended, whatever its time-out.
        silent.askedNs = nowNs;
        silent.asks++;
        return false;
    }
    silent.failedPasses++;
    if (silent.failedPasses < silentPasses)
        return false;
    silent.failedPasses = silentPasses;
    silent.askedNs = nowNs;
    silent.asks = 0;
    return !wasSilent;
}

bool ask_waits_long(const silent_drive_t &silent)
{
    return silent.asks % askLongEvery == 0;
}
