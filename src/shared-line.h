// Several drives on one RS485 line, one configuration file each.
#ifndef TORNIX_SHARED_LINE_H
#define TORNIX_SHARED_LINE_H

#include "config.h"

#include <cstdint>

// The line is one: every file gives the same line settings, and each drive its own
// ComponentName and SlaveAddress. 0, or -1 with one line on standard error that names the two
// FILES and the key.
int check_shared_line(char *const files[], const QVector<main_config_t> &configs);

// A drive of a shared line that has answered nothing for silentPasses whole passes in a row is
// silent: it is asked once per ConnectionDelay, one request, until it answers, so that its
// time-outs no longer set the pace of the others. Three: one pass lost to noise or a busy drive
// (already two requests in a row unanswered) costs nobody anything, and the neighbours wait out
// the silence at most three passes before they keep their pace.
const int silentPasses = 3;

// What a drive of a shared line gets in one turn of the loop.
typedef int line_turn_t;
const line_turn_t turnPass = 0; // its full read and write pass
const line_turn_t turnAsk =
    1; // one ask: the write of the current command, ending at its first failure
const line_turn_t turnSkip = 2; // nothing: it is silent and not due

struct silent_drive_t {
    // Whole passes in a row in which none of its requests succeeded, up to silentPasses.
    int failedPasses = 0;
    // When it fell silent or was last asked, on the monotonic clock.
    int64_t askedNs = 0;
    // The asks since it fell silent that it did not answer.
    int asks = 0;
};

// An ask waits for the answer as the scan does, askAnswerMs after the request and its reply's
// wire time, so that it costs the others little; every askLongEvery-th, the first among them,
// waits the full response time-out, so that a drive that answers later comes back too.
const int askAnswerMs = 50;
const int askLongEvery = 16;
bool ask_waits_long(const silent_drive_t &silent);

// The turn of the drive at NOWNS.
line_turn_t silent_turn(const silent_drive_t &silent, int64_t nowNs, int connectionDelayMs);
// After its TURN ended at NOWNS: ANSWERED, a request of it succeeded. A pass that answered
// nothing counts toward silence; an ask that answered brings it back to full passes. True
// when the drive fell silent or came back in this turn.
bool silent_after(silent_drive_t &silent, line_turn_t turn, bool answered, int64_t nowNs);

#endif
