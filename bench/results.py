#!/usr/bin/env python3
"""bench/results.py [--watcher|--peers|--lines] MEASUREMENTS: the tables and readings of
bench/RESULTS.md, on standard output, from what bench/run measured; with --watcher only table
8, the at-speed watcher's (what 'bench/run --only watcher' measures), with --peers only table
10, tornix beside LinuxCNC's drivers ('bench/run --only peers'), with --lines only tables 11
to 13, the line's limit ('bench/run --only lines').

MEASUREMENTS has one figure a line, three fields split by tabs, SECTION KEY VALUE:
  run       what the run was: command, seconds, machine, versions, bauds, params, idle, ...
  oversleep a sleep's name and its figures ("median=... mean=...")
  load      a number of user groups and its best time in seconds
  any other section is a session (p19200-5-tx4, l-mb0, i-tx, rtt ...) and its NAME=VALUE
  results, in the order they were written: the last of a key counts, as a later figure
  replaces an earlier one.
Every figure is formatted printf-style from the text of its numbers, as the shell's awk did
before this program, so that the same measurements always give the same bytes.
"""
import math
import re
import sys
import textwrap

RPM_OUT_REQUEST_BYTES = 15
KINDS = ("u32", "float", "s32", "bit", "coil")


def num(text):
    """A field as awk takes it: its leading number, else 0."""
    m = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", str(text))
    return float(m.group(0)) if m else 0.0


def looks_numeric(text):
    return re.fullmatch(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*", str(text)) is not None


class Measurements:
    def __init__(self, path):
        self.run = {}
        self.oversleep = []
        self.load = []
        self.sessions = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                section, key, value = (line.split("\t", 2) + ["", ""])[:3]
                if section == "run":
                    self.run[key] = value
                elif section == "oversleep":
                    self.oversleep.append((key, value))
                elif section == "load":
                    self.load.append((key, value))
                else:
                    self.sessions.setdefault(section, []).append((key, value))

    def get(self, session, key):
        found = ""
        for k, v in self.sessions.get(session, []):
            if k == key:
                found = v
        return found

    # Every value of KEY in the sessions whose names hold PART.
    def all_of(self, part, key):
        return [v for name, items in self.sessions.items() if part in name
                for k, v in items if k == key]


# The line and the frames, as bench/run sends them.
def user_kind(i):
    return KINDS[i % 5]


def pass_bytes(n):
    total = RPM_OUT_REQUEST_BYTES
    for i in range(n):
        total += 14 if user_kind(i) == "coil" else 15
    return total + 16 + 16


def requests_per_pass(n):
    return n + 3


def pass_minimum(baud, n, pd):
    nsbit = int(1e9 / baud)
    return "%.9f" % (pass_bytes(n) * 10 / baud + requests_per_pass(n) * nsbit * pd * 10 / 1e9)


def mb2hal_compliant_delay(baud):
    s = 4 * 10 * 1000 / baud
    d = int(s)
    if d < s:
        d += 1
    return d


# The formats of the tables.
def ratio(a, b):
    if not looks_numeric(a) or not looks_numeric(b) or num(b) == 0:
        return "-"
    return "%.3f" % (num(a) / num(b))


def ms(s):
    return "-" if s == "" else "%.2f" % (num(s) * 1000)


def beyond(t, f, r):
    return "-" if t == "" or f == "" else "%.0f" % ((num(t) - num(f)) / r * 1e6)


def us_per(ns, wall, period, per=1):
    if ns == "" or period == "" or num(period) == 0 or num(wall) == 0:
        return "-"
    return "%.1f" % (num(ns) / 1000 / (num(wall) / num(period)) / per)


def span(fmt, values):
    """The smallest and the largest of the figures ("-" skipped), or one when they read alike."""
    numbers = [v for v in values if v != "-" and v != ""]
    if not numbers:
        return "-"
    lo = min(numbers, key=num)
    hi = max(numbers, key=num)
    if fmt % num(lo) == fmt % num(hi):
        return fmt % num(lo)
    return (fmt + " to " + fmt) % (num(lo), num(hi))


def per_second(period):
    return "%.2f" % (1 / num(period)) if period != "" and num(period) > 0 else ""


def watcher_section(m):
    """Table 8: what the at-speed watcher costs and how fast it reacts."""
    run = m.run
    get = m.get
    out = []
    say = out.append

    def para(text):
        out.extend(textwrap.wrap(text, 95, break_on_hyphens=False))

    def share(s):
        c, w = get(s, "cpu"), get(s, "wall")
        return "%.4f" % (num(c) / 1e9 / num(w) * 100) if num(w) > 0 else "-"

    def per_look(s):
        looks = get(s, "watch_looks")
        return "%.2f" % (num(get(s, "watch_cpu")) / 1000 / num(looks)) if num(looks) > 0 else "-"

    def looks_per_second(s):
        looks, w = get(s, "watch_looks"), get(s, "wall")
        return "%.0f" % (num(looks) / num(w)) if looks != "" and num(w) > 0 else "-"

    def minus(a, b):
        return "%.4f" % (num(a) - num(b)) if looks_numeric(a) and looks_numeric(b) else "-"

    look, slack = run.get("watch_look_ns", ""), run.get("watch_slack_ns", "")
    built = ("a look every %s ms, timer slack %s ms" % ("%g" % (num(look) / 1e6), "%g" % (num(slack) / 1e6))
             if look and slack else "the look period of the binary given")
    baud = int(num(run.get("watch_baud", "19200")))
    vfdb = "w-vfs" in m.sessions
    say("## 8. The at-speed watcher")
    say("")
    para("While at-speed is TRUE, at speed and at a stop once the drive reads at most StoppedRPM, a "
         "second thread of tornix looks at rpm-in, run-forward and run-reverse and clears at-speed "
         "when they change (%s); with AtSpeedGate=1 it sleeps on a futex and the HAL file gates "
         "at-speed in the servo thread. CPU share at the default pacing, %d baud, %s user "
         "parameters, over %s s side by side, each program with a drive of its own: tornix with "
         "LoopDelay=200 and ProtocolDelay=4, its watcher looking (AtSpeedGate=0) and asleep "
         "(AtSpeedGate=1); mb2hal with MAX_UPDATE_RATE=5 and SERIAL_DELAY_MS=%d, making the same "
         "requests; %s *stopped* is at rest, tornix's at-speed TRUE before the window opens; *at "
         "speed* forward at %s rpm, tornix at speed before it. *sleep alone* is bench-probe look: a "
         "thread that does nothing but sleep with the watcher's look and slack, the floor of a "
         "look. Looks and their CPU are the thread's own, from the scheduler's statistics "
         "(/proc/PID/task/TID/schedstat: the times it was put on a CPU, and its time there)." % (
             built, baud, run.get("watch_n", ""), run.get("idle", ""), mb2hal_compliant_delay(baud),
             "LinuxCNC's vfdb_vfd at its own pacing and requests (per pass 7 reads from 2100H to "
             "210CH, the command word and the frequency, each every pass) on a drive that plays "
             "configs/drives/delta-vfd.ini at 8N1." if vfdb else
             "vfdb_vfd was not installed: no row of it.", run.get("watch_rpm", "")))
    say("")
    say("| program | spindle | passes/s | CPU share | / mb2hal | µs/pass | /proc ticks | looks/s | µs/look |")
    say("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    rows = [("tornix", "stopped", "w-txs", "w-mbs"), ("tornix", "at speed", "w-txr", "w-mbr"),
            ("tornix, AtSpeedGate=1", "stopped", "w-tgs", "w-mbs"),
            ("tornix, AtSpeedGate=1", "at speed", "w-tgr", "w-mbr"),
            ("mb2hal", "stopped", "w-mbs", "w-mbs"), ("mb2hal", "running", "w-mbr", "w-mbr")]
    if vfdb:
        rows += [("vfdb_vfd", "stopped", "w-vfs", "w-mbs"), ("vfdb_vfd", "running", "w-vfr", "w-mbr")]
    if "w-bxs" in m.sessions:
        rows += [("tornix B", "stopped", "w-bxs", "w-mbs"), ("tornix B", "at speed", "w-bxr", "w-mbr")]
    if "w-look" in m.sessions:
        rows += [("sleep alone", "-", "w-look", "w-mbs")]
    for name, state, s, mb in rows:
        looks = name.startswith("tornix") or s == "w-look"
        say("| %s | %s | %s | %s %% | %s | %s | %s | %s | %s |" % (
            name, state, per_second(get(s, "period")) or "-", share(s), ratio(share(s), share(mb)),
            us_per(get(s, "cpu"), get(s, "wall"), get(s, "period")), get(s, "ticks") or "-",
            looks_per_second(s) if looks else "-", per_look(s) if looks else "-"))
    say("")
    text = ("Reading: the watcher looking costs %s %% of one CPU stopped and %s %% at speed, beyond "
            "tornix with AtSpeedGate=1 in the same state (%s %% and %s %%). A look takes %s µs of "
            "its thread's CPU stopped and %s at speed, %s and %s looks a second" % (
                minus(share("w-txs"), share("w-tgs")), minus(share("w-txr"), share("w-tgr")),
                share("w-tgs"), share("w-tgr"), per_look("w-txs"), per_look("w-txr"),
                looks_per_second("w-txs"), looks_per_second("w-txr")))
    if "w-look" in m.sessions:
        text += ("; a thread that only sleeps takes %s µs a sleep: the wake-up is the cost, and "
                 "what the look does beyond it is within the noise of this machine" % per_look("w-look"))
    text += (". Against mb2hal tornix takes %s of its CPU stopped and %s at speed; with "
             "AtSpeedGate=1 %s and %s." % (
                 ratio(share("w-txs"), share("w-mbs")), ratio(share("w-txr"), share("w-mbr")),
                 ratio(share("w-tgs"), share("w-mbs")), ratio(share("w-tgr"), share("w-mbr"))))
    if vfdb:
        text += (" vfdb_vfd makes %s passes a second against tornix's %s and takes %s (stopped) "
                 "and %s (running) of mb2hal's CPU; tornix takes %s and %s of vfdb_vfd's with its "
                 "watcher looking, %s and %s with AtSpeedGate=1." % (
                     per_second(get("w-vfs", "period")) or "-", per_second(get("w-txs", "period")) or "-",
                     ratio(share("w-vfs"), share("w-mbs")), ratio(share("w-vfr"), share("w-mbr")),
                     ratio(share("w-txs"), share("w-vfs")), ratio(share("w-txr"), share("w-vfr")),
                     ratio(share("w-tgs"), share("w-vfs")), ratio(share("w-tgr"), share("w-vfr"))))
        text += (" A pass of tornix with AtSpeedGate=1 takes %s µs of CPU, vfdb_vfd's %s: tornix "
                 "sleeps the silence of ProtocolDelay characters before each request, a wake-up "
                 "each (table 3: ProtocolDelay=0 takes less), and vfdb_vfd keeps none, its passes "
                 "following one another at the pace of the line." % (us_per(get("w-tgs", "cpu"), get("w-tgs", "wall"), get("w-tgs", "period")),
                                     us_per(get("w-vfs", "cpu"), get("w-vfs", "wall"), get("w-vfs", "period"))))
    text += (" At-speed at the window's end, tornix stopped, at speed, gated stopped, gated at "
             "speed: %s." % " ".join(get(s, "at_speed_after") or "-"
                                     for s in ("w-txs", "w-txr", "w-tgs", "w-tgr")))
    para(text)
    if "w-bxs" in m.sessions:
        say("")
        para("Tornix B is %s, in the same window: a look takes %s µs stopped and %s at speed, "
             "against %s and %s of this build's." % (
                 run.get("watch_tornix_b", "") or "another build", per_look("w-bxs"),
                 per_look("w-bxr"), per_look("w-txs"), per_look("w-txr")))
    say("")
    para("Reaction: %s changes of rpm-in by 1 %% on tornix at speed, after the window, each while "
         "at-speed is TRUE and after a pause drawn evenly from one pass. bench-probe nets at-speed "
         "and rpm-in to pins of its own (so `sets` of rpm-in's signal, in one long-running `halcmd "
         "-kf`, stands for setp), polls them every 20 µs, and times each change to at-speed "
         "reading FALSE: from the write into halcmd, and from the new speed's arrival in HAL "
         "(halcmd's own time taken out). %s changes missed (at-speed not FALSE within a second)." % (
             get("w-txr", "reaction_n") or "-", get("w-txr", "reaction_missed") or "-"))
    say("")
    say("| from | median ms | p99 ms | min ms | max ms | mean ms |")
    say("|---|---:|---:|---:|---:|---:|")
    for what, prefix in (("the write into halcmd", "reaction_"), ("the new speed in HAL", "reaction_pin_")):
        say("| %s | %s |" % (what, " | ".join(get("w-txr", prefix + k) or "-"
                                               for k in ("median", "p99", "min", "max", "mean"))))
    return out


PEERS = (("gs2", "AutomationDirect GS2", "automationdirect-gs2", "gs2_vfd"),
         ("wj200", "Hitachi WJ200", "hitachi-wj200", "wj200_vfd"),
         ("vfdb", "Delta VFD-B", "delta-vfd", "vfdb_vfd"),
         ("hygt", "Huanyang GT", "huanyang-gt", "hy_gt_vfd"),
         ("vfs11", "Toshiba VF-S11", "toshiba-vf-s11", "vfs11_vfd"))


def peers_section(m):
    """Table 10: tornix beside LinuxCNC's own driver of each drive, on the same simulated drive."""
    run = m.run
    get = m.get
    out = []
    say = out.append

    def para(text):
        out.extend(textwrap.wrap(text, 95, break_on_hyphens=False))

    def share(s):
        c, w = get(s, "cpu"), get(s, "wall")
        return "%.4f" % (num(c) / 1e9 / num(w) * 100) if num(w) > 0 else "-"

    say("## 10. Beside LinuxCNC's drivers")
    say("")
    para("Each drive that has a profile and a driver in linuxcnc-uspace, on tornix-sim with line "
         "timing playing its model (--model) and its profile's file at %s baud, the spindle at its "
         "speed at once (--accel 0); each program with a drive of its own, all side by side over "
         "%s s, running forward at %s rpm (200 Hz on the profiles' spindle, 24000 rpm at 400 Hz). "
         "The driver at its own pacing and requests; tornix with the profile itself at its "
         "pacing (LoopDelay=200, ProtocolDelay=4), its at-speed watcher looking, and with "
         "AtSpeedGate=1 asleep. A pass is from one read of the register that begins it to the "
         "next (tornix: the output speed). *at speed* is, after the window, each program on its "
         "own, %s starts from a stop: the run pin set TRUE (a second after FALSE) to at-speed "
         "reading TRUE, polled every 0.2 ms through HAL's user-space library; tornix's at-speed, "
         "TRUE at rest, must have read FALSE first." % (
             run.get("peer_baud", ""), run.get("idle", ""), run.get("peer_rpm", ""),
             run.get("peer_starts", "")))
    say("")
    say("| drive | program | passes/s | requests/pass | CPU share | / driver | µs/pass | at speed median ms | min ms | max ms |")
    say("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    found = []
    for key, drive, profile, driver in PEERS:
        if "pe-%s-vfd" % key not in m.sessions:
            continue
        found.append((key, drive, driver))
        base = "pe-%s-vfd" % key
        for program, s in ((driver, base), ("tornix", "pe-%s-tx" % key),
                           ("tornix, AtSpeedGate=1", "pe-%s-tg" % key)):
            missed = get(s, "start_missed")
            say("| %s | %s | %s | %s | %s %% | %s | %s | %s | %s | %s |" % (
                drive, program, per_second(get(s, "period")) or "-", get(s, "requests") or "-",
                share(s), ratio(share(s), share(base)),
                us_per(get(s, "cpu"), get(s, "wall"), get(s, "period")),
                (get(s, "start_median") or "-") + ("" if missed in ("", "0") else " (%s missed)" % missed),
                get(s, "start_min") or "-", get(s, "start_max") or "-"))
    say("")
    parts = []
    for key, drive, driver in found:
        parts.append("%s: %s takes %s %% of a core, tornix %s %% with its watcher looking and %s %% "
                     "with AtSpeedGate=1, at speed after %s ms against %s" % (
                         drive, driver, share("pe-%s-vfd" % key), share("pe-%s-tx" % key),
                         share("pe-%s-tg" % key), get("pe-%s-tx" % key, "start_median") or "-",
                         get("pe-%s-vfd" % key, "start_median") or "-"))
    para("Reading: " + "; ".join(parts) + ". tornix sleeps LoopDelay between passes, so its "
         "pass is 200 ms and its requests, and a start waits up to a pass for the write of the "
         "command and then for the read that shows the speed; each driver keeps a pacing of its "
         "own (its passes a second). While at-speed is TRUE tornix's watcher wakes every half "
         "millisecond: AtSpeedGate=1 takes that away (table 8).")
    return out


def lines_minimum(s, get):
    """A pass's physical minimum, in seconds: the wire time of every request and reply frame and a
    silence of 3.5 characters after each, at the session's bits a character and baud rate."""
    bits, baud, wire, requests = (get(s, k) for k in ("bits", "baud", "bytes", "requests"))
    if "" in (bits, baud, wire, requests) or num(baud) == 0:
        return ""
    return "%.9f" % ((num(wire) + 3.5 * 2 * num(requests)) * num(bits) / num(baud))


def lines_section(m):
    """Tables 11 to 13: the profiles with and without ReadBlocks beside mb2hal's blocks; Modbus
    TCP on loopback; two drives on one line with one muted."""
    run = m.run
    get = m.get
    out = []
    say = out.append

    def para(text):
        out.extend(textwrap.wrap(text, 95, break_on_hyphens=False))

    blocks = run.get("blocks", "")
    profiles = sorted({name[3:-3] for name in m.sessions if name.startswith("bl-")})
    say("## 11. The profiles' passes with blocks")
    say("")
    if "--only lines" in run.get("command", ""):
        para("Tables 11 to 13 were made apart from the others, by `%s` in %s s, %s." % (
            run.get("command", ""), run.get("seconds", ""), run.get("date", "")))
        say("")
    para("Each Modbus profile of configs/drives (the HY one has no blocks) in a copy with "
         "LoopDelay=0, so that the pass is the line's, as it is today (no ReadBlocks: one request "
         "an address) and with ReadBlocks=%s (every pair of neighbours of one function code within "
         "%s addresses in one request, reading through the addresses between them); beside them "
         "mb2hal making the requests that the block copy made in one of its passes, one transaction "
         "each (NELEMENTS the block's length), at the smallest SERIAL_DELAY_MS that keeps 4 "
         "characters (*mb2hal c*) and at 0. Each program on a drive of its own, all the profiles' "
         "programs of five profiles side by side over one window of %s s: tornix-sim --line-timing "
         "at the profile's baud rate and format, playing the drive's model (--model, *sim* m) "
         "where the simulator has one, else the profile's file alone (f), never --strict. A pass "
         "is from one write of the speed to the next. The physical minimum of a pass is the wire "
         "time of its requests' frames and their replies' at the profile's bits a character, and "
         "a silence of 3.5 characters after each frame. The simulated drive replies as soon as "
         "the request's wire time is over, without the 3.5 characters a real drive waits before "
         "its reply, and tornix keeps its ProtocolDelay (4 characters) before each request: a "
         "pass on the simulator comes to about 0.9 of that minimum, and a real line adds the "
         "drive's own turnaround. mb2hal fails a read of more than 100 elements before it sends "
         "it: such a block is two of its transactions. *errors* are mb2hal's failed "
         "transactions in its session. *own ReadBlocks*: a profile that sets ReadBlocks itself, "
         "run as it is (LoopDelay=0) beside the others." % (
             blocks, blocks, "%.0f" % num(get("bl-%s-tx" % profiles[0], "wall")) if profiles else "-"))
    say("")
    say("| profile | baud | sim | req/pass | ms | / min | req/pass blocks | ms | / min | / today | mb2hal c ms | tornix / mb2hal c | mb2hal 0 ms | tornix / mb2hal 0 | own ReadBlocks | req/pass | ms | / today |")
    say("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    better, worse, fallbacks = [], [], 0
    for p in profiles:
        tx, tb, mb, m0, tp = ("bl-%s-%s" % (p, k) for k in ("tx", "tb", "mb", "m0", "tp"))
        r_today = ratio(get(tb, "period"), get(tx, "period"))
        if r_today != "-" and num(r_today) < 0.98:
            better.append((p, r_today))
        elif r_today != "-" and num(r_today) > 1.02:
            worse.append((p, r_today))
        if get(tb, "fallback") not in ("", "0"):
            fallbacks += 1

        def errs(s):
            e = get(s, "errors")
            return "" if e in ("", "0") else " (%s errors)" % e


        say("| %s | %s %s | %s | %s | %s | %s | %s | %s | %s | %s | %s%s | %s | %s%s | %s | %s | %s | %s | %s |" % (
            p, get(tx, "baud"), get(tx, "format") or (get(tx, "bits") + " bits"),
            "m" if get(tx, "model") == "1" else "f",
            get(tx, "requests") or "-", ms(get(tx, "period")),
            ratio(get(tx, "period"), lines_minimum(tx, get)),
            get(tb, "requests") or "-", ms(get(tb, "period")),
            ratio(get(tb, "period"), lines_minimum(tb, get)), r_today,
            ms(get(mb, "period")), errs(mb), ratio(get(tb, "period"), get(mb, "period")),
            ms(get(m0, "period")), errs(m0), ratio(get(tb, "period"), get(m0, "period")),
            get(tp, "read_blocks") or "-", get(tp, "requests") or "-",
            ms(get(tp, "period")) if tp in m.sessions else "-",
            ratio(get(tp, "period"), get(tx, "period"))))
    say("")
    para("Reading: with ReadBlocks=%s the pass is shorter by more than 2 %% for %d of the %d "
         "profiles (%s), longer for %d (%s), where one block reads through a wide gap between "
         "neighbours (a pass that reads far-apart values wants a smaller ReadBlocks, or 0), and "
         "within 2 %% for the rest. Beside mb2hal making the same "
         "requests at the same silence tornix's pass is the ratio in *tornix / mb2hal c*. "
         "tornix said of %d profiles that the drive refused a block." % (
             blocks, len(better), len(profiles), ", ".join("%s %s" % b for b in better) or "none",
             len(worse), ", ".join("%s %s" % w for w in worse) or "none", fallbacks))
    own = [p for p in profiles if "bl-%s-tp" % p in m.sessions]
    if own:
        para("The profiles' own ReadBlocks against today's pass and against ReadBlocks=%s: %s." % (
            blocks, "; ".join("%s (ReadBlocks=%s) %s and %s" % (
                p, get("bl-%s-tp" % p, "read_blocks"),
                ratio(get("bl-%s-tp" % p, "period"), get("bl-%s-tx" % p, "period")),
                ratio(get("bl-%s-tp" % p, "period"), get("bl-%s-tb" % p, "period"))) for p in own)))

    if "tc-tx" in m.sessions:
        say("")
        say("## 12. Modbus TCP on loopback")
        say("")
        para("tornix with TcpAddress=127.0.0.1:PORT and mb2hal with LINK_TYPE=tcp, each against a "
             "tornix-sim --tcp of its own on loopback (no line timing: the pass is the programs' "
             "and the kernel's), side by side over %s s: the configuration of table 1 with %s user "
             "parameters, LoopDelay=0, the speed and the command written every pass; mb2hal makes "
             "the same requests as tornix without blocks, one register or coil a transaction, and "
             "tornix once more with ReadBlocks=%s. A pass is from one write of the speed to the "
             "next; CPU is the process's clock over the window." % (
                 "%.0f" % num(get("tc-tx", "wall")), run.get("lines_tcp_n", ""), blocks))
        say("")
        say("| program | req/pass | pass µs | passes/s | µs/request | CPU µs/pass | CPU µs/request | / mb2hal |")
        say("|---|---:|---:|---:|---:|---:|---:|---:|")

        def cpu_req(s):
            passes = num(get(s, "wall")) / num(get(s, "period")) if num(get(s, "period")) else 0
            if not passes or not num(get(s, "requests")):
                return ""
            return "%.2f" % (num(get(s, "cpu")) / 1000 / passes / num(get(s, "requests")))

        for program, s in (("tornix", "tc-tx"), ("tornix, ReadBlocks=%s" % blocks, "tc-tb"),
                           ("mb2hal", "tc-mb")):
            per_req = "%.1f" % (num(get(s, "period")) * 1e6 / num(get(s, "requests"))) if num(get(s, "requests")) else "-"
            say("| %s | %s | %.1f | %s | %s | %s | %s | %s |" % (
                program, get(s, "requests") or "-", num(get(s, "period")) * 1e6,
                per_second(get(s, "period")) or "-", per_req,
                us_per(get(s, "cpu"), get(s, "wall"), get(s, "period")), cpu_req(s) or "-",
                ratio(cpu_req(s), cpu_req("tc-mb"))))

    if "mu-two" in m.sessions:
        say("")
        say("## 13. A muted neighbour")
        say("")
        para("Two drives on one line (tornix-sim --line-timing playing units 1 and 2 at 19200 baud "
             "8N1, %s user parameters each, LoopDelay=0, ProtocolDelay=4, the default "
             "ConnectionDelay of 1000 ms), one tornix serving both, beside a tornix serving unit 1 "
             "alone on a line of its own: unit 1's passes a second over %s s with both answering, "
             "then, %s s after unit 2 was muted with the simulator's `mute` control command, over "
             "as long again." % (run.get("lines_mute_n", ""), "%.0f" % num(get("mu-two", "a_wall")),
                                 run.get("lines_mute_wait", "")))
        say("")
        say("| unit 1 | passes/s alone | passes/s beside unit 2 | / alone |")
        say("|---|---:|---:|---:|")
        alone_a, alone_b = per_second(get("mu-one", "a_period")), per_second(get("mu-one", "b_period"))
        two_a, two_b = per_second(get("mu-two", "a_period")), per_second(get("mu-two", "b_period"))
        say("| unit 2 answering | %s | %s | %s |" % (alone_a or "-", two_a or "-", ratio(two_a, alone_a)))
        say("| unit 2 muted | %s | %s | %s |" % (alone_b or "-", two_b or "-", ratio(two_b, alone_b)))
        say("")
        para("Reading: with its neighbour answering, unit 1 shares the line and makes %s of its "
             "passes alone; with it muted, %s: the muted drive is asked once per ConnectionDelay, "
             "not every pass (unit 1 connected after the window: %s; the simulator said unit 2 "
             "muted: %s)." % (ratio(two_a, alone_a), ratio(two_b, alone_b),
                              get("mu-two", "connected") or "-",
                              "yes" if get("mu-two", "muted") not in ("", "0") else "no"))
    return out


def report(m):
    run = m.run
    get = m.get
    bauds = [int(b) for b in run["bauds"].split()]
    params = [int(n) for n in run["params"].split()]
    lat_baud = int(run["lat_baud"])
    lat_n = run["lat_n"]
    equal_loop = run["equal_loop"]
    load_base = run["load_base"]
    out = []
    say = out.append

    def each_case(figures, only=None):
        found = []
        for baud in only or bauds:
            for n in params:
                found.extend(figures(baud, n))
        return found

    def period(baud, n, key):
        return get("p%d-%d-%s" % (baud, n, key), "period")

    def cpu_of(baud, n, key, per=1):
        s = "p%d-%d-%s" % (baud, n, key)
        return us_per(get(s, "cpu"), get(s, "wall"), get(s, "period"), per)

    def pd4_ratio(baud, n):
        return [ratio(period(baud, n, "tx4"), pass_minimum(baud, n, 4))]

    def floor4_ratio(baud, n):
        return [ratio(period(baud, n, "fl4"), pass_minimum(baud, n, 4))]

    def beyond_all(baud, n):
        r = requests_per_pass(n)
        return [beyond(period(baud, n, "tx4"), period(baud, n, "fl4"), r),
                beyond(period(baud, n, "tx0"), period(baud, n, "fl0"), r)]

    def floor_excess(baud, n):
        f = period(baud, n, "fl0")
        if f == "":
            return ["-"]
        return ["%.0f" % ((num(f) - num(pass_minimum(baud, n, 0))) / requests_per_pass(n) * 1e6)]

    def vs_mb0(baud, n):
        return [ratio(period(baud, n, "tx0"), period(baud, n, "mb0"))]

    def vs_mbc(baud, n):
        return [ratio(period(baud, n, "tx4"), period(baud, n, "mbc"))]

    def cpu_vs_mb0(baud, n):
        return [ratio(cpu_of(baud, n, "tx0"), cpu_of(baud, n, "mb0"))]

    def cpu_vs_mbc(baud, n):
        return [ratio(cpu_of(baud, n, "tx4"), cpu_of(baud, n, "mbc"))]

    def cpu_request(baud, n):
        r = requests_per_pass(n)
        return [cpu_of(baud, n, "tx4", r), cpu_of(baud, n, "tx0", r)]

    def share(s):
        c, w = get(s, "cpu"), get(s, "wall")
        return "%.2f" % (num(c) / 1e9 / num(w) * 100) if num(w) > 0 else "-"

    def largest(values):
        return max(values, key=num) if values else ""

    say("# tornix benchmark")
    say("")
    say("Machine: %s, %s cores, Linux %s, %s." % (run["machine"], run["cores"], run["kernel"], run["date"]))
    say("Made by `%s` in %s s (tornix %s, %s, libmodbus %s)." % (
        run["command"], run["seconds"], run["tornix"], run["linuxcnc"], run["libmodbus"]))
    say("")
    say("""The drive is tornix-sim with --line-timing on a pseudo-terminal: every reply waits the wire
time of its request and of itself at the configured baud, 8N1 (10 bits a character).
Times are taken on the drive's side: each line of its -v output is stamped as it is read.

## 1. Pass period against the line's minimum

No pause between passes (LoopDelay=0). A pass reads the output speed (8 + 7 bytes) and the
user parameters (registers 8 + 7, every fifth a coil 8 + 6) and writes the speed word and the
command word (8 + 8 each). *min* is every frame's wire time plus, before every request, the
silence of ProtocolDelay (PD) characters. *floor* is the rig's own limit: bench-probe's plain
libmodbus master sending the same requests, each after the same nanosleep as tornix's
silence (none for PD0), with no flush, no HAL and no bookkeeping. *+µs/req* is what tornix
takes beyond that floor, per request.
""")
    say("| baud | params | req/pass | min PD4 ms | floor PD4 ms | ratio | tornix PD4 ms | ratio | +µs/req | min PD0 ms | floor PD0 ms | ratio | tornix PD0 ms | ratio | +µs/req |")
    say("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for baud in bauds:
        for n in params:
            r = requests_per_pass(n)
            row = "| %d | %d | %s" % (baud, n, get("p%d-%d-tx4" % (baud, n), "requests"))
            for pd in (4, 0):
                mn = pass_minimum(baud, n, pd)
                fl = period(baud, n, "fl%d" % pd)
                t = period(baud, n, "tx%d" % pd)
                row += " | %s | %s | %s | %s | %s | %s" % (ms(mn), ms(fl), ratio(fl, mn), ms(t), ratio(t, mn), beyond(t, fl, r))
            say(row + " |")
    say("")
    say("""How late this machine ends a nanosleep with tornix's timer slack of 1 ns (bench-probe
oversleep, 300 sleeps each): a floor under every silence.

| sleep | median µs late | mean µs late |
|---|---:|---:|""")
    for what, figures in m.oversleep:
        median = re.match(r".*median=([^ ]*)", figures)
        mean = re.match(r".*mean=([^ ]*)", figures)
        say("| %s | %s | %s |" % (what, median.group(1) if median else "", mean.group(1) if mean else ""))
    say("")
    p = get("rtt", "period")
    rtt = "%.0f" % (num(p) / 3 * 1e6) if p != "" and num(p) > 0 else "-"
    say("The rig's round trip: the floor master against a drive without line timing answers a")
    say("request in %s µs (19200 baud settings, no user parameter)." % rtt)
    say("")
    low = [b for b in bauds if b <= 19200]
    high = [b for b in bauds if b > 19200]
    low_words = " ".join(str(b) for b in low)
    if len(low) > 1:
        low_words = " ".join(str(b) for b in low[:-1]) + " and " + str(low[-1])
    say("Reading: at %s baud tornix's pass is %s times the line's" % (low_words, span("%.3f", each_case(pd4_ratio, low))))
    if high:
        say("minimum, at %s baud %s times." % (" ".join(str(b) for b in high), span("%.3f", each_case(pd4_ratio, high))))
    say("The floor, a bare libmodbus master with the same sleeps, comes out at the same ratios")
    say("(%s with PD4): tornix takes %s µs per request beyond it," % (span("%.3f", each_case(floor4_ratio)), span("%.0f", each_case(beyond_all))))
    beyonds = [num(v) for v in each_case(beyond_all) if v != "-"]
    mean = "%.0f" % (sum(beyonds) / len(beyonds)) if beyonds else ""
    say("%s µs on average: a fraction of a per cent of the 10.4 ms that a request takes at 19200" % mean)
    say("baud, of the size of the noise of a shared machine (a single case strays further). What the")
    say("floor itself adds to the line, %s µs per request, is the rig (its round trip alone is %s µs):" % (span("%.0f", each_case(floor_excess)), rtt))
    say("""every exchange crosses the pseudo-terminal twice, and the kernel carries tty data through
a worker thread, so each crossing is a wake-up on another CPU of this virtual machine; the
drive's own wake-up from the reply's hold; and the time a sleep ends late (above). That is
a fixed cost per request, so it weighs ten times more at 115200 baud, where a request and
its reply take 1.3 ms, than at 9600, where they take 16 ms. No master on this rig gets
under the floor; on a real line the adapter's own latency (a USB serial adapter's latency
timer, 1 to 16 ms) would take its place.

## 2. Against mb2hal

The same requests by mb2hal, one register or coil per transaction (MB_TX_CODE
fnct_03_read_holding_registers, fnct_01_read_coils, fnct_06_write_single_register,
NELEMENTS=1), MAX_UPDATE_RATE=0 (no pause), SLOWDOWN=0, MB_RESPONSE_TIMEOUT_MS=500 and
MB_BYTE_TIMEOUT_MS=500 (libmodbus's defaults, which tornix keeps; they only bound a failed
exchange). mb2hal has no silence before a request: it sleeps SERIAL_DELAY_MS whole
milliseconds after each. *0* is SERIAL_DELAY_MS=0, its fastest, against tornix PD0; *c* is
the smallest SERIAL_DELAY_MS that keeps tornix's 4 characters (5 ms at 9600, 3 at 19200, 1
at 115200), against tornix PD4. Its min counts SERIAL_DELAY_MS as the silence.

| baud | params | mb2hal 0 ms | ratio to min PD0 | tornix PD0 / mb2hal 0 | mb2hal c ms | ratio to its min | tornix PD4 / mb2hal c |
|---:|---:|---:|---:|---:|---:|---:|---:|""")
    for baud in bauds:
        for n in params:
            c = mb2hal_compliant_delay(baud)
            m0 = pass_minimum(baud, n, 0)
            mc = "%.9f" % (num(m0) + requests_per_pass(n) * c / 1000)
            t4, t0 = period(baud, n, "tx4"), period(baud, n, "tx0")
            b0, bc = period(baud, n, "mb0"), period(baud, n, "mbc")
            say("| %d | %d | %s | %s | %s | %s | %s | %s |" % (
                baud, n, ms(b0), ratio(b0, m0), ratio(t0, b0), ms(bc), ratio(bc, mc), ratio(t4, bc)))
    say("")
    say("Reading: with no silence at all, tornix and mb2hal make the same pass (tornix / mb2hal")
    say("%s): both are on the rig's floor. A line needs its silence, and there tornix" % span("%.3f", each_case(vs_mb0)))
    say("is faster, %s of mb2hal's pass: tornix keeps exactly ProtocolDelay characters," % span("%.3f", each_case(vs_mbc)))
    say("""mb2hal can only sleep whole milliseconds, which at 115200 baud is three times the four
characters and at 9600 still 0.8 ms more than they need.

## 3. CPU time

µs of CPU per pass (per request), over the windows of table 1: the CPU clock of the process,
all its threads (clock_getcpuclockid; /proc/PID/stat's utime + stime count 10 ms ticks, too
coarse for windows this short, and are given for the idle table below).

| baud | params | tornix PD4 | mb2hal c | tornix / mb2hal | tornix PD0 | mb2hal 0 | tornix / mb2hal |
|---:|---:|---:|---:|---:|---:|---:|---:|""")
    for baud in bauds:
        for n in params:
            row = "| %d | %d" % (baud, n)
            r = requests_per_pass(n)
            for a, b in (("tx4", "mbc"), ("tx0", "mb0")):
                ta, tb = cpu_of(baud, n, a), cpu_of(baud, n, b)
                row += " | %s (%s)" % (ta, cpu_of(baud, n, a, r))
                row += " | %s (%s)" % (tb, cpu_of(baud, n, b, r))
                row += " | %s" % ratio(ta, tb)
            say(row + " |")
    say("")
    say("Reading: at the same silence tornix takes %s of mb2hal's CPU per pass with" % span("%.2f", each_case(cpu_vs_mb0)))
    say("PD0 and %s with PD4 against mb2hal's c; %s µs per request. Where that" % (
        span("%.2f", each_case(cpu_vs_mbc)), span("%.0f", each_case(cpu_request))))
    say("time goes, from a profile taken once, is in bench/README.md.")
    looks, per = get("w-txs", "watch_looks"), get("w-txs", "watch_cpu")
    if num(looks) > 0 and num(get("w-txs", "wall")) > 0:
        # What the watcher, looking at rest, puts on each pass of these windows.
        ms_a_second = num(per) / 1e6 / num(get("w-txs", "wall"))
        pass_s = period(19200, 5, "tx4") if 5 in params else ""
        say("")
        say("At-speed is TRUE at rest, so tornix's watcher looks in these windows too: table 8")
        say("gives %.0f looks a second of %.2f µs, %.1f ms of CPU a second, which a pass of %s ms at" % (
            num(looks) / num(get("w-txs", "wall")), num(per) / 1000 / num(looks), ms_a_second, ms(pass_s)))
        say("19200 baud and 5 user parameters carries as %.0f µs. With AtSpeedGate=1 the watcher sleeps" % (
            ms_a_second * num(pass_s) * 1000))
        say("and a pass costs tornix only its requests (table 8's gated rows, at the default pacing).")
    say("")
    compliant = mb2hal_compliant_delay(lat_baud)
    say("Idle with the default pacing, %d baud, %s user parameters, over %s s side by side:" % (lat_baud, lat_n, run["idle"]))
    say("tornix with LoopDelay=200 and ProtocolDelay=4, mb2hal with MAX_UPDATE_RATE=5 and")
    say("SERIAL_DELAY_MS=%d, and tornix with LoopDelay=%s, which gives it mb2hal's five passes a" % (compliant, equal_loop))
    say("second.")
    say("")
    say("| program | passes/s | CPU share | CPU ms | /proc ticks | µs/pass |")
    say("|---|---:|---:|---:|---:|---:|")
    for k, name in (("i-tx", "tornix"), ("i-mb", "mb2hal"), ("i-tq", "tornix, LoopDelay=%s" % equal_loop)):
        p, c, w = get(k, "period"), get(k, "cpu"), get(k, "wall")
        cpu_share = "%.4f %%" % (num(c) / 1e9 / num(w) * 100) if num(w) != 0 else "-"
        say("| %s | %s | %s | %s | %s | %s |" % (
            name, per_second(p) or "-", cpu_share, "%.1f" % (num(c) / 1e6), get(k, "ticks"), us_per(c, w, p)))
    say("")
    say("Reading: idle, tornix takes %s %% of one CPU and mb2hal %s %%, tornix %s times mb2hal's;" % (
        share("i-tx"), share("i-mb"), "%.2f" % num(ratio(share("i-tx"), share("i-mb")))))
    say("at mb2hal's five passes a second tornix takes %s %%." % share("i-tq"))
    say("""Between passes tornix sleeps LoopDelay in one nanosleep, and its watcher, at-speed being
TRUE at rest, looks every half millisecond (table 8; with AtSpeedGate=1 it sleeps); mb2hal, with
MAX_UPDATE_RATE, looks at its transactions' timers every millisecond (usleep(1000)). Each is
about a thousand wake-ups a second that find nothing to do.

## 4. Command latency

From the write of `setp PIN VALUE` into one long-running `halcmd -kf` to the drive's stamp
of the request that writes that speed word: the drive stamps a request as it takes it in,
before it holds the reply back, so a real line would add the request's own wire time (8
characters, 4.2 ms at 19200 baud) to every program alike. Between two changes: the arrival
of the first, then a pause drawn evenly from one pass period, so that changes fall anywhere""")
    say("in the pass. %d baud, %s user parameters; the four fast programs side by side, then" % (lat_baud, lat_n))
    say("the three at the default pacing side by side.")
    say("")
    say("| program | pacing | changes | median ms | p99 ms | min ms | max ms | pass ms |")
    say("|---|---|---:|---:|---:|---:|---:|---:|")
    for k, name, pacing in (
            ("l-tx4", "tornix", "ProtocolDelay=4, LoopDelay=0"),
            ("l-tx0", "tornix", "ProtocolDelay=0, LoopDelay=0"),
            ("l-mb0", "mb2hal", "SERIAL_DELAY_MS=0, MAX_UPDATE_RATE=0"),
            ("l-mbc", "mb2hal", "SERIAL_DELAY_MS=%d, MAX_UPDATE_RATE=0" % compliant),
            ("i-tx", "tornix", "ProtocolDelay=4, LoopDelay=200"),
            ("i-mb", "mb2hal", "SERIAL_DELAY_MS=%d, MAX_UPDATE_RATE=5" % compliant),
            ("i-tq", "tornix", "ProtocolDelay=4, LoopDelay=%s" % equal_loop)):
        say("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, pacing, get(k, "latency_n"), get(k, "latency_median"), get(k, "latency_p99"),
            get(k, "latency_min"), get(k, "latency_max"), ms(get(k, "period"))))
    say("")

    def lat(a, b, key):
        return ratio(get(a, key), get(b, key))

    say("""Reading: a new speed waits for the next speed write of the loop, so the median is about
half a pass and the 99th percentile one pass, for both programs: the latency is the pass
period, and a median of 200 changes spread evenly over a pass is good to about a pass""")
    say("over 2√200, 2 to 3 ms here. With no silence tornix's median is %s of mb2hal's (p99 %s); with the" % (
        lat("l-tx0", "l-mb0", "latency_median"), lat("l-tx0", "l-mb0", "latency_p99")))
    say("line's silence %s (p99 %s), its pass being %s of mb2hal's. At the default" % (
        lat("l-tx4", "l-mbc", "latency_median"), lat("l-tx4", "l-mbc", "latency_p99"), lat("l-tx4", "l-mbc", "period")))
    say("pacing tornix's median is %s of mb2hal's, because the two pacings differ: tornix sleeps LoopDelay after its" % (
        lat("i-tx", "i-mb", "latency_median")))
    say("requests (200 ms + %s ms), mb2hal's MAX_UPDATE_RATE=5 starts a pass every 200 ms with" % (
        "%.0f" % (num(get("i-tx", "period")) * 1000 - 200)))
    say("the requests counted in. With LoopDelay=%s, 200 ms less its pass, tornix makes the same five" % equal_loop)
    say("passes a second (%s against %s), and its median is %s of mb2hal's (p99 %s)." % (
        per_second(get("i-tq", "period")), per_second(get("i-mb", "period")),
        lat("i-tq", "i-mb", "latency_median"), lat("i-tq", "i-mb", "latency_p99")))
    say("""
## 5. Peak resident memory

VmHWM at the end of the idle session, and what was resident then: the process's own
(RssAnon), its files' pages (RssFile: the program and its libraries, shared with every
other process that maps them) and shared memory (RssShmem: HAL's). Last column: the
largest VmHWM of all the sessions of the run.

| program | VmHWM kB | RssAnon kB | RssFile kB | RssShmem kB | largest VmHWM kB |
|---|---:|---:|---:|---:|---:|""")
    for k, name in (("tx", "tornix"), ("mb", "mb2hal")):
        s = "i-" + k
        say("| %s | %s | %s | %s | %s | %s |" % (
            name, get(s, "memory"), get(s, "anon"), get(s, "file"), get(s, "shmem"),
            largest(m.all_of("-" + k, "memory"))))
    say("")
    say("Reading: tornix's own memory is %s kB against mb2hal's %s kB; the rest of its larger" % (
        get("i-tx", "anon"), get("i-mb", "anon")))
    say("peak is the pages of Qt 5 Core and of the ICU libraries that Qt links, about")
    say("%s MB more than mb2hal, a plain C program, maps; they are shared with every other Qt" % (
        "%.1f" % ((num(get("i-tx", "file")) - num(get("i-mb", "file"))) / 1024)))
    say("program on the machine. The peak hardly moves with the number of user parameters: the")
    say("largest of all the sessions, 20 user parameters included, is %s kB." % largest(m.all_of("-tx", "memory")))
    say("")
    say("## 6. Load time of tornix --check")
    say("")
    say("Best of five runs of the whole program; per group after the time with no user group")
    say("(%s ms: start-up, Qt, the predefined groups)." % ms(load_base))
    say("")
    say("| groups | ms | µs per group |")
    say("|---:|---:|---:|")
    base = num(load_base)
    for g, t in m.load:
        d = num(t) - base
        per = "lost in the start-up" if d < 0.002 else "%.2f" % (d / num(g) * 1e6)
        say("| %s | %s | %s |" % (g, ms(t), per))
    say("")
    per_group = ["%.2f" % ((num(t) - base) / num(g) * 1e6) for g, t in m.load if num(g) >= 1000]
    at = {num(g): num(t) - base for g, t in m.load}
    a, c = at.get(1000, 0), at.get(10000, 0)
    exponent = "%.2f" % (math.log(c / a) / math.log(10)) if a > 0 and c > 0 else "-"
    say("Reading: from 1000 groups on the cost is %s µs per group; from 1000 to 10000 groups" % span("%.1f", per_group))
    say("the time beyond the start-up grows as the number of groups to the power %s, where 1" % exponent)
    say("is linear and 2 quadratic: the load is linear, up to the noise of a shared machine (below")
    say("1000 groups the start-up hides it). What remains is QSettings: its keys live in a map, a")
    say("lookup costs log n.")
    scan = m.run.get("scan_seconds")
    if scan not in (None, "", "-"):
        say("")
        say("## 7. Scan of one format")
        say("")
        say("`tornix --scan-addresses` at 19200 baud 8N1 on a pseudo-terminal where nothing answers:")
        say("units 1 to 247, each a read with a time-out of 50 ms plus the wire time. Goal: under 20 s.")
        say("")
        say("| units | seconds | ms per unit |")
        say("|---:|---:|---:|")
        say("| 247 | %.2f | %.1f |" % (num(scan), num(scan) / 247 * 1000))
    say("")
    out.extend(watcher_section(m))
    if "line_baud" in run:
        line_baud, line_n = int(run["line_baud"]), int(run["line_n"])
        one, two = get("d-one", "period"), get("d-two", "period")
        total = "%.9f" % (2 * num(one)) if one != "" else ""
        say("")
        say("## 9. Two drives on one line")
        say("")
        say("%d baud, %d user parameters each, no pause between passes (LoopDelay=0), ProtocolDelay 4." % (line_baud, line_n))
        say("One tornix serves two drives (units 1 and 2) of one tornix-sim line; a pass of the line is")
        say("both drives' passes, from unit 1's output speed to the next. *sum* is twice the pass of")
        say("tornix serving one drive alone, run side by side in the same window; mb2hal serves the")
        say("same requests of both drives in one process, with no delay (mb0) and with the delay that")
        say("keeps the silence of 4 characters (mbc, %s ms)." % mb2hal_compliant_delay(line_baud))
        say("")
        say("| | min | tornix, 2 drives | sum of 2 single | mb2hal mb0 | mb2hal mbc |")
        say("|---|---:|---:|---:|---:|---:|")
        say("| pass, ms | %s | %s | %s | %s | %s |" % (
            ms("%.9f" % (2 * num(pass_minimum(line_baud, line_n, 4)))), ms(two), ms(total),
            ms(get("d-mb0", "period")), ms(get("d-mbc", "period"))))
        say("| requests per pass | %d | %s | %d | %s | %s |" % (
            2 * requests_per_pass(line_n), get("d-two", "requests"), 2 * requests_per_pass(line_n),
            get("d-mb0", "requests"), get("d-mbc", "requests")))
        say("")
        line_min = "%.9f" % (2 * num(pass_minimum(line_baud, line_n, 4)))
        diff = "-" if two == "" or total == "" else "%+.2f" % ((num(two) - num(total)) * 1000)
        say("Reading: the pass of two drives is %s of the sum of two single-drive passes (%s ms a" % (
            ratio(two, total), diff))
        say("pass), %s of the line's minimum against %s for one drive alone: serving a second" % (
            ratio(two, line_min), ratio(one, pass_minimum(line_baud, line_n, 4))))
        say("drive costs its wire time and nothing that can be told from the noise of a shared")
        say("machine. It is %s of mb2hal's pass that keeps the same silence and %s of mb2hal with" % (
            ratio(two, get("d-mbc", "period")), ratio(two, get("d-mb0", "period"))))
        say("no silence at all. One context serves the line; only the unit changes between drives.")
    if any(name.startswith("pe-") for name in m.sessions):
        say("")
        out.extend(peers_section(m))
    if any(name.startswith("bl-") for name in m.sessions):
        say("")
        out.extend(lines_section(m))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--watcher":
        sys.stdout.write("\n".join(watcher_section(Measurements(sys.argv[2]))) + "\n")
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--peers":
        sys.stdout.write("\n".join(peers_section(Measurements(sys.argv[2]))) + "\n")
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--lines":
        sys.stdout.write("\n".join(lines_section(Measurements(sys.argv[2]))) + "\n")
        return
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__.strip())
    sys.stdout.write(report(Measurements(sys.argv[1])))


if __name__ == "__main__":
    main()
