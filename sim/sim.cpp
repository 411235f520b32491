// The helpers that every part of the simulated drive uses: messages, the clock, numbers.
#include "sim.h"
#include "load-config.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// Prints the simulator's messages, keeps time on the monotonic clock and parses numbers from text
// and frames. The two globals are shared state: one picks the prefix of printed lines, the other
// cuts a sleep short.
volatile sig_atomic_t stopFlag = 0;
const sim_t *speaking = nullptr;

__attribute__((format(printf, 1, 2))) void say(const char *format, ...)
{
    if (speaking && !speaking->prefix.isEmpty())
        fputs(speaking->prefix.constData(), stdout);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
}

__attribute__((format(printf, 1, 2))) int error(const char *format, ...)
{
    fprintf(stderr, "tornix-sim: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    // Always -1, so a caller can report and fail in one return statement.
    return -1;
}

double monotonic_seconds(const timespec &ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

timespec now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

timespec add_ns(timespec ts, int64_t ns)
{
    // Carries whole seconds: 0.9 s plus 200000000 ns gives 1 s and 100000000 ns. The sum must not
    // be negative, or tv_nsec would be too.
    ns += ts.tv_nsec;
    ts.tv_sec += static_cast<time_t>(ns / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
    return ts;
}

void sleep_until(const timespec &ts)
{
    // The deadline is absolute, so resuming after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !stopFlag) {
    }
}

int ms_until(const timespec &ts)
{
    const double left = monotonic_seconds(ts) - monotonic_seconds(now());
    // Rounding up turns 0.2 ms left into 1, not a premature 0.
    return left > 0.0 ? static_cast<int>(std::ceil(left * 1000.0)) : 0;
}

int parse_number(const QString &text, int &number)
{
    bool ok = false;
    if (text.startsWith("0x", Qt::CaseInsensitive))
        number = hex_to_int(text, &ok);
    else
        number = text.toInt(&ok, 10);
    return ok ? 0 : -1;
}

int parse_in_range(const QString &text, int low, int high, int &number)
{
    // Trimmed first, since parse_number looks for 0x at the very start. An out-of-range value is
    // still left in number, so check the result before using it.
    if (parse_number(text.trimmed(), number) < 0 || number < low || number > high)
        return -1;
    return 0;
}

uint16_t word_at(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
