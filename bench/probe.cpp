// bench-probe: the measuring hands of bench/run.
//
//   bench-probe stamp LOG          standard input to LOG, each line after the wall-clock time
//                                  (seconds, microseconds) at which it was read
//   bench-probe cpu PID...         CPU time of each process: nanoseconds, and clock ticks as
//                                  /proc/PID/stat gives utime + stime
//   bench-probe latency LOG PIN ADDRESS COUNT GAP_US SEED
//                                  COUNT speed changes through one long-running halcmd, each
//                                  timed until the stamped LOG shows the value written at
//                                  ADDRESS; a random pause below GAP_US between changes.
//                                  ADDRESS "frequency": an HY drive's frequency write, the
//                                  changes 10 rpm apart and the value within 2 of the pin's,
//                                  since a client may scale rpm to 0.01 Hz with its own rounding
//   bench-probe wait-ended PID SECONDS
//                                  0 once PID is gone, 1 when it outlives SECONDS
//   bench-probe master DEVICE BAUD KINDS SILENCE_NS
//                                  the floor of the rig: tornix's requests of one pass (KINDS
//                                  has r for a user register, c for a user coil), each after a
//                                  nanosleep of SILENCE_NS (none when 0) with tornix's timer
//                                  slack, and no flush, no HAL, no bookkeeping, until SIGTERM
//   bench-probe oversleep NS COUNT
//                                  how late COUNT sleeps of NS nanoseconds end, with the timer
//                                  slack that tornix sets: median and mean, microseconds
//   bench-probe reaction AT_SPEED_PIN RPM_PIN COUNT LOW HIGH GAP_US SEED
//                                  COUNT changes of the speed between LOW and HIGH, each while
//                                  AT_SPEED_PIN is TRUE, through one long-running halcmd; both
//                                  pins are netted to pins of the probe's own, polled every
//                                  20 us, and each change is timed from its write into halcmd,
//                                  and from the new value in HAL, to AT_SPEED_PIN reading FALSE
//   bench-probe look LOOK_NS SLACK_NS
//                                  the floor of the at-speed watcher: a second thread that does
//                                  nothing but sleep LOOK_NS at a time with a timer slack of
//                                  SLACK_NS, as the watcher does between its looks, until SIGTERM
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <hal.h>
#include <modbus.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

__attribute__((format(printf, 1, 2))) static int error(const char *format, ...)
{
    fprintf(stderr, "bench-probe: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

static int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

static void sleep_us(int64_t us)
{
    const timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

static int write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// Every line of one read gets the time of that read: they arrived together.
static int stamp(const char *logPath)
{
    const int log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (log < 0)
        return error("cannot open %s: %s", logPath, strerror(errno));
    std::string pending;
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const int64_t t = now_us();
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%" PRId64 ".%06" PRId64 " ", t / 1000000, t % 1000000);
        pending.append(buffer, static_cast<size_t>(n));
        out.clear();
        size_t start = 0;
        size_t end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
            out += prefix;
            out.append(pending, start, end - start + 1);
            start = end + 1;
        }
        pending.erase(0, start);
        if (!out.empty() && write_all(log, out.data(), out.size()) < 0)
            return error("cannot write %s: %s", logPath, strerror(errno));
    }
    close(log);
    return 0;
}

static long long stat_ticks(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char line[4096];
    const bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!ok)
        return -1;
    // The name may hold blanks and parentheses: the fields count from the last ')'.
    const char *p = strrchr(line, ')');
    if (!p)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

static int cpu(int argc, char *argv[])
{
    for (int i = 0; i < argc; i++) {
        const int pid = atoi(argv[i]);
        clockid_t clock;
        timespec ts;
        if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return error("no CPU clock for %d", pid);
        printf("%lld %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec,
               stat_ticks(pid));
    }
    return 0;
}

// A zombie has ended too: the process that reaps it may take its time.
static bool gone(int pid)
{
    if (kill(pid, 0) < 0 && errno == ESRCH)
        return true;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return true;
    char line[4096];
    const bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char *p = read ? strrchr(line, ')') : nullptr;
    return p && (p[2] == 'Z' || p[2] == 'X');
}

static int wait_ended(int pid, double seconds)
{
    const int64_t deadline = now_us() + static_cast<int64_t>(seconds * 1e6);
    while (!gone(pid)) {
        if (now_us() > deadline)
            return 1;
        sleep_us(5000);
    }
    return 0;
}

// The stamped log as it grows: inotify wakes the reader, which never spins.
struct log_tail_t {
    int fd = -1;
    int notify = -1;
    std::string pending;
};

static int tail_open(log_tail_t &tail, const char *path)
{
    tail.fd = open(path, O_RDONLY);
    tail.notify = inotify_init1(IN_CLOEXEC);
    if (tail.fd < 0 || tail.notify < 0 || inotify_add_watch(tail.notify, path, IN_MODIFY) < 0)
        return error("cannot follow %s: %s", path, strerror(errno));
    // Only what comes from now on counts.
    lseek(tail.fd, 0, SEEK_END);
    return 0;
}

// The next whole line, or false when none came before DEADLINE.
static bool tail_line(log_tail_t &tail, std::string &line, int64_t deadline)
{
    for (;;) {
        const size_t end = tail.pending.find('\n');
        if (end != std::string::npos) {
            line.assign(tail.pending, 0, end);
            tail.pending.erase(0, end + 1);
            return true;
        }
        char buffer[65536];
        const ssize_t n = read(tail.fd, buffer, sizeof buffer);
        if (n > 0) {
            tail.pending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const int64_t left = deadline - now_us();
        if (left <= 0)
            return false;
        pollfd p = {tail.notify, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 1000))) > 0) {
            char events[4096];
            const ssize_t e = read(tail.notify, events, sizeof events);
            (void)e;
        }
    }
}

// The stamp of a line written by bench-probe stamp, in microseconds.
static int64_t line_stamp(const std::string &line)
{
    long long s = 0, us = 0;
    if (sscanf(line.c_str(), "%lld.%lld", &s, &us) != 2)
        return -1;
    return s * 1000000 + us;
}

static int spawn_halcmd(int &input, pid_t &pid)
{
    int fds[2];
    if (pipe(fds) < 0)
        return error("pipe: %s", strerror(errno));
    pid = fork();
    if (pid < 0)
        return error("fork: %s", strerror(errno));
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("halcmd", "halcmd", "-k", "-f", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    return 0;
}

// Closes the halcmd's input and waits up to 10 s for it to end.
static void end_halcmd(int input, pid_t halcmd)
{
    close(input);
    int status = 0;
    const int64_t deadline = now_us() + 10000000;
    while (waitpid(halcmd, &status, WNOHANG) == 0) {
        if (now_us() > deadline) {
            // Never killed: a halcmd that holds the HAL lock would wedge the HAL.
            error("halcmd %d did not end; left alone", static_cast<int>(halcmd));
            break;
        }
        sleep_us(5000);
    }
}

static double percentile(const std::vector<double> &sorted, double p)
{
    // Nearest rank.
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::max<size_t>(1, std::min(rank, sorted.size()));
    return sorted[rank - 1];
}

static int latency(char *argv[])
{
    const char *logPath = argv[0];
    const std::string pin = argv[1];
    const std::string address = argv[2];
    const int count = atoi(argv[3]);
    const int gapUs = atoi(argv[4]);
    unsigned seed = static_cast<unsigned>(atoi(argv[5]));

    log_tail_t tail;
    if (tail_open(tail, logPath) != 0)
        return 1;
    signal(SIGPIPE, SIG_IGN);
    int input = -1;
    pid_t halcmd = -1;
    if (spawn_halcmd(input, halcmd) != 0)
        return 1;

    // The sim's lines of a write of VALUE at ADDRESS, single or multiple.
    const bool hy = address == "frequency";
    const std::string single = hy ? "write frequency " : "write register " + address + " = ";
    const std::string multiple = hy ? "write frequency " : "write registers " + address + " = ";
    std::vector<double> ms;
    int missed = 0;
    std::string line;
    for (int i = 0; i < count; i++) {
        const int value = hy ? 1000 + 10 * i : 1000 + i;
        const std::string tail_text = "(" + std::to_string(value) + ")";
        const std::string command = "setp " + pin + " " + std::to_string(value) + "\n";
        const int64_t t0 = now_us();
        if (write_all(input, command.data(), command.size()) < 0) {
            error("halcmd took no command: %s", strerror(errno));
            break;
        }
        const int64_t deadline = t0 + 5000000;
        bool seen = false;
        while (!seen && tail_line(tail, line, deadline)) {
            if (line.find(single) == std::string::npos && line.find(multiple) == std::string::npos)
                continue;
            if (hy) {
                const size_t open = line.rfind('(');
                const int written =
                    open == std::string::npos ? -100 : atoi(line.c_str() + open + 1);
                if (written < value - 2 || written > value + 2)
                    continue;
            } else if (line.size() < tail_text.size() ||
                       line.compare(line.size() - tail_text.size(), tail_text.size(), tail_text) !=
                           0) {
                continue;
            }
            ms.push_back(static_cast<double>(line_stamp(line) - t0) / 1000.0);
            seen = true;
        }
        if (!seen)
            missed++;
        // A pause of random length puts the next change at a random point of the pass.
        if (gapUs > 0)
            sleep_us(static_cast<int64_t>(rand_r(&seed) % gapUs));
    }

    end_halcmd(input, halcmd);

    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return error("no change reached the drive (%d missed)", missed);
    double sum = 0;
    for (double v : ms)
        sum += v;
    printf("n=%zu missed=%d median=%.3f p99=%.3f min=%.3f max=%.3f mean=%.3f\n", ms.size(), missed,
           percentile(ms, 50), percentile(ms, 99), ms.front(), ms.back(),
           sum / static_cast<double>(ms.size()));
    return 0;
}

// The probe's own pins, which the watched pins are netted to: a user program reads another's
// pins only through a signal.
struct reaction_pins_t {
    hal_bit_t *atSpeed;
    hal_float_t *rpm;
};

static void print_figures(const char *prefix, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    double sum = 0;
    for (double v : ms)
        sum += v;
    printf(" %smedian=%.3f %sp99=%.3f %smin=%.3f %smax=%.3f %smean=%.3f", prefix,
           percentile(ms, 50), prefix, percentile(ms, 99), prefix, ms.front(), prefix, ms.back(),
           prefix, sum / static_cast<double>(ms.size()));
}

static int reaction(char *argv[])
{
    const std::string atSpeedPin = argv[0];
    const std::string rpmPin = argv[1];
    const int count = atoi(argv[2]);
    const double low = atof(argv[3]);
    const double high = atof(argv[4]);
    const int gapUs = atoi(argv[5]);
    unsigned seed = static_cast<unsigned>(atoi(argv[6]));
    // A poll this short costs a core while it lasts, which is only while a change is timed.
    prctl(PR_SET_TIMERSLACK, 1UL);

    const std::string comp = "bprobe" + std::string(argv[6]);
    const int id = hal_init(comp.c_str());
    if (id < 0)
        return error("hal_init %s failed: %d", comp.c_str(), id);
    auto *pins = static_cast<reaction_pins_t *>(hal_malloc(sizeof(reaction_pins_t)));
    if (!pins || hal_pin_bit_newf(HAL_IN, &pins->atSpeed, id, "%s.at-speed", comp.c_str()) < 0 ||
        hal_pin_float_newf(HAL_IN, &pins->rpm, id, "%s.rpm", comp.c_str()) < 0) {
        hal_exit(id);
        return error("cannot make the probe's pins");
    }
    hal_ready(id);
    signal(SIGPIPE, SIG_IGN);
    int input = -1;
    pid_t halcmd = -1;
    if (spawn_halcmd(input, halcmd) != 0) {
        hal_exit(id);
        return 1;
    }
    const std::string rpmSignal = comp + "-rpm";
    const std::string netCommands = "net " + comp + "-at-speed " + atSpeedPin + " " + comp +
                                    ".at-speed\nnet " + rpmSignal + " " + rpmPin + " " + comp +
                                    ".rpm\n";
    std::vector<double> fromWrite, fromPin;
    int missed = 0;
    // A signal may not take the pin's value when netted: the speed before the first change is
    // LOW, set here.
    char first[128];
    snprintf(first, sizeof first, "sets %s %.0f\n", rpmSignal.c_str(), low);
    if (write_all(input, netCommands.data(), netCommands.size()) < 0 ||
        write_all(input, first, strlen(first)) < 0)
        missed = count;
    for (int i = 0; i < count && missed < count; i++) {
        // The spindle at the speed before: only then is there an at-speed to clear.
        const int64_t ready = now_us() + 10000000;
        while (!*pins->atSpeed && now_us() < ready)
            sleep_us(1000);
        if (!*pins->atSpeed) {
            missed++;
            continue;
        }
        // A pause of random length puts the change anywhere in a look and in a pass.
        if (gapUs > 0)
            sleep_us(static_cast<int64_t>(rand_r(&seed) % gapUs));
        const double value = i % 2 == 0 ? high : low;
        char command[128];
        snprintf(command, sizeof command, "sets %s %.0f\n", rpmSignal.c_str(), value);
        const int64_t t0 = now_us();
        if (write_all(input, command, strlen(command)) < 0) {
            error("halcmd took no command: %s", strerror(errno));
            break;
        }
        int64_t changed = -1;
        int64_t cleared = -1;
        const int64_t deadline = t0 + 1000000;
        while (cleared < 0 && now_us() < deadline) {
            const int64_t t = now_us();
            if (changed < 0 && *pins->rpm == value)
                changed = t;
            if (!*pins->atSpeed)
                cleared = t;
            else
                sleep_us(20);
        }
        if (cleared < 0 || changed < 0) {
            missed++;
            continue;
        }
        fromWrite.push_back(static_cast<double>(cleared - t0) / 1000.0);
        fromPin.push_back(static_cast<double>(cleared - changed) / 1000.0);
    }

    end_halcmd(input, halcmd);
    hal_exit(id);
    if (fromWrite.empty())
        return error("at-speed never cleared (%d missed)", missed);
    printf("n=%zu missed=%d", fromWrite.size(), missed);
    print_figures("", fromWrite);
    print_figures("pin_", fromPin);
    printf("\n");
    return 0;
}

static volatile sig_atomic_t stopFlag = 0;

static void stop_request(int)
{
    stopFlag = 1;
}

static void silence(const timespec &ts)
{
    if (ts.tv_sec > 0 || ts.tv_nsec > 0)
        nanosleep(&ts, nullptr);
}

static int master(const char *device, int baud, const std::string &kinds, int64_t silenceNs)
{
    prctl(PR_SET_TIMERSLACK, 1UL);
    const timespec ts = {static_cast<time_t>(silenceNs / 1000000000),
                         static_cast<long>(silenceNs % 1000000000)};
    modbus_t *ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) < 0 || modbus_connect(ctx) < 0)
        return error("cannot open %s: %s", device, modbus_strerror(errno));
    signal(SIGTERM, stop_request);
    signal(SIGINT, stop_request);
    uint16_t word = 0;
    uint8_t bit = 0;
    long failed = 0;
    while (!stopFlag) {
        silence(ts);
        failed += modbus_read_registers(ctx, 0x3005, 1, &word) != 1;
        for (size_t i = 0; i < kinds.size(); i++) {
            silence(ts);
            if (kinds[i] == 'c')
                failed += modbus_read_bits(ctx, static_cast<int>(0x10 + i), 1, &bit) != 1;
            else
                failed += modbus_read_registers(ctx, static_cast<int>(0x3100 + i), 1, &word) != 1;
        }
        silence(ts);
        failed += modbus_write_register(ctx, 0x2001, 100) != 1;
        silence(ts);
        failed += modbus_write_register(ctx, 0x2000, 5) != 1;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    if (failed > 0)
        return error("%ld requests failed", failed);
    return 0;
}

static int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static int oversleep(int64_t ns, int count)
{
    prctl(PR_SET_TIMERSLACK, 1UL);
    const timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    std::vector<double> late;
    for (int i = 0; i < count; i++) {
        const int64_t t0 = monotonic_ns();
        nanosleep(&ts, nullptr);
        late.push_back(static_cast<double>(monotonic_ns() - t0 - ns) / 1000.0);
    }
    std::sort(late.begin(), late.end());
    double sum = 0;
    for (double v : late)
        sum += v;
    printf("median=%.1f mean=%.1f\n", percentile(late, 50), sum / static_cast<double>(count));
    return 0;
}

static void *sleep_only(void *arg)
{
    const timespec *look = static_cast<const timespec *>(arg);
    for (;;)
        clock_nanosleep(CLOCK_MONOTONIC, 0, look, nullptr);
    return nullptr;
}

static int look(int64_t lookNs, int64_t slackNs)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    static timespec period;
    period = {static_cast<time_t>(lookNs / 1000000000), static_cast<long>(lookNs % 1000000000)};
    // The slack is the thread's own: set before the thread starts, it inherits it.
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slackNs));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, sleep_only, &period) != 0)
        return error("cannot start the sleeping thread");
    int signalNumber;
    sigwait(&stop, &signalNumber);
    return 0;
}

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stamp" && argc == 3)
        return stamp(argv[2]);
    if (mode == "cpu" && argc >= 3)
        return cpu(argc - 2, argv + 2);
    if (mode == "latency" && argc == 8)
        return latency(argv + 2);
    if (mode == "wait-ended" && argc == 4)
        return wait_ended(atoi(argv[2]), atof(argv[3]));
    if (mode == "oversleep" && argc == 4)
        return oversleep(atoll(argv[2]), atoi(argv[3]));
    if (mode == "reaction" && argc == 9)
        return reaction(argv + 2);
    if (mode == "look" && argc == 4)
        return look(atoll(argv[2]), atoll(argv[3]));
    if (mode == "master" && argc == 6)
        return master(argv[2], atoi(argv[3]), argv[4], atoll(argv[5]));
    return error("usage: stamp LOG | cpu PID... | latency LOG PIN ADDRESS COUNT GAP_US SEED | "
                 "wait-ended PID SECONDS | master DEVICE BAUD KINDS SILENCE_NS | "
                 "oversleep NS COUNT | look LOOK_NS SLACK_NS | "
                 "reaction AT_SPEED_PIN RPM_PIN COUNT LOW HIGH GAP_US SEED");
}
