#!/usr/bin/python3
# The DISPLAY of the headless machine (tests/fixtures/linuxcnc/machine.ini): drives LinuxCNC
# through its Python module and writes what it saw to results.txt beside the INI (and HAL's
# pins, once up, to pins.txt), one line per case:
#   case NAME target=RPM from=RPM before=A/T moved-ms=MS tornix-rpm-out=RPM speed-in=RPS
#        tornix-at-speed=0|1 sim-run=DIR sim-rpm=RPM
# where FROM is the speed the row starts from, A/T spindle.0.at-speed and tornix's at-speed
# just before the block, MS the time from the MDI block to the first step of joint 0, and the
# rest the state at that step: tornix's pins read from HAL, the drive's own from tornix-sim's
# status. A stop (a row without a move) writes instead "stop NAME", once spindle.0.at-speed
# has fallen, then while the drive ramps down
#   sample NAME ms=MS at-speed=0|1 tornix-at-speed=0|1 tornix-rpm=RPM sim-rpm=RPM
# each sample's pins read before the drive's status (it only slows down meanwhile), until
# both at-speed pins are TRUE and the drive is at 0 rpm; tornix-rpm is its at-speed-rpm pin
# (none without AtSpeedGate). Each row starts from the state the row before left. It returns
# with the spindle running, so that LinuxCNC's shutdown finds it so, after the lines
# "watcher woke=N seconds=S" (the wake-ups of tornix's threads but the first while the rows
# ran), "closing sim-run=DIR sim-rpm=RPM" and "done". Meanwhile halsampler copies the servo
# periods that tests/fixtures/linuxcnc/sample.hal samples to servo.txt. It also plays
# QtDragon's part for the postgui file: its spindle pins, and before "closing" a line
# "qtdragon NAME=VALUE..." of their values with tornix's error count.
import os
import subprocess
import sys
import time

import hal
import linuxcnc

CASES = [
    # name, MDI block, the commanded speed (negative in reverse, 0 a stop), which the drive
    # must reach before the next row
    ("m3-s1000", "M3 S1000 G1 X10 F3000", 1000),
    ("s2000-after-s1000", "M3 S2000 G1 X0 F3000", 2000),
    ("m4-after-m3", "M4 S2000 G1 X10 F3000", -2000),
    ("m5-after-m4", "M5", 0),
    ("m3-s1000-after-m5", "M3 S1000 G1 X0 F3000", 1000),
]

ini_path = os.path.abspath(sys.argv[sys.argv.index("-ini") + 1])
ini = linuxcnc.ini(ini_path)
sim_control = ini.find("TORNIX", "SIM_CONTROL")
sim_log = ini.find("TORNIX", "SIM_LOG")
here = os.path.dirname(ini_path)
results = open(os.path.join(here, "results.txt"), "w", buffering=1)

cmd = linuxcnc.command()
stat = linuxcnc.stat()
errors = linuxcnc.error_channel()
# hal.get_value works only in a process that has a component.
display = hal.component("e2e-display")
display.ready()


def note(line):
    results.write(line + "\n")


def wait(what, seconds, test):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        stat.poll()
        if test():
            return
        error = errors.poll()
        if error:
            note("linuxcnc error: %s" % error[1])
        time.sleep(0.005)
    raise RuntimeError("timed out waiting for %s" % what)


def status_lines():
    # Only whole lines: the drive may be writing the last one at this moment.
    with open(sim_log) as f:
        return [line.split() for line in f if line.startswith("status ") and line.endswith("\n")]


def sim_status():
    """The drive's state now: its status line as a dict of its fields."""
    before = len(status_lines())
    fd = os.open(sim_control, os.O_WRONLY | os.O_NONBLOCK)
    os.write(fd, b"status\n")
    os.close(fd)
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        lines = status_lines()
        if len(lines) > before:
            return dict(field.split("=", 1) for field in lines[before][1:])
        time.sleep(0.002)
    raise RuntimeError("tornix-sim gave no status")


def sim_rpm_is(rpm):
    return float(sim_status()["rpm"]) == rpm


# QtDragon's spindle pins as the handler of Debian 12's LinuxCNC makes them (init_pins in
# qtdragon_handler.py), and the connection light of a later QtDragon.
QTDRAGON_PINS = [
    ("spindle-amps", hal.HAL_FLOAT),
    ("spindle-volts", hal.HAL_FLOAT),
    ("spindle-fault", hal.HAL_U32),
    ("spindle-modbus-errors", hal.HAL_U32),
    ("spindle-modbus-connection", hal.HAL_BIT),
]


def play_qtdragon():
    """The screen's pins, then the postgui file, as the screen runs it once they are there."""
    qtdragon = hal.component("qtdragon")
    for name, kind in QTDRAGON_PINS:
        qtdragon.newpin(name, kind, hal.HAL_IN)
    qtdragon.ready()
    postgui = os.path.join(here, ini.find("HAL", "POSTGUI_HALFILE"))
    run = subprocess.run(["halcmd", "-f", postgui], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("halcmd -f %s: %s" % (postgui, run.stdout + run.stderr))
    return qtdragon


def pin(name):
    return hal.get_value(name)


def run_case(name, block, settled_rpm, from_rpm):
    before = "%d/%d" % (pin("spindle.0.at-speed"), pin("tornix.spindle.at-speed"))
    x0 = pin("joint.0.motor-pos-cmd")
    start = time.monotonic()
    cmd.mdi(block)
    deadline = start + 10
    moved = None
    while time.monotonic() < deadline:
        if pin("joint.0.motor-pos-cmd") != x0:
            moved = time.monotonic()
            break
        time.sleep(0.001)
    row = "case %s target=%d from=%d before=%s" % (name, settled_rpm, from_rpm, before)
    if moved is None:
        note(row + " moved-ms=none")
        return
    rpm_out = pin("tornix.spindle.rpm-out")
    speed_in = pin("spindle.0.speed-in")
    at_speed = pin("tornix.spindle.at-speed")
    drive = sim_status()
    note("%s moved-ms=%d tornix-rpm-out=%g speed-in=%g tornix-at-speed=%d sim-run=%s sim-rpm=%s"
         % (row, (moved - start) * 1000, rpm_out, speed_in, at_speed, drive["run"],
            drive["rpm"]))
    cmd.wait_complete(10)
    wait("the drive at %d rpm after %s" % (settled_rpm, name), 10,
         lambda: sim_rpm_is(settled_rpm))


def run_stop(name, block, gated):
    cmd.mdi(block)
    # Polled without a pause: the fall is a matter of a millisecond.
    deadline = time.monotonic() + 5
    while pin("spindle.0.forward") or pin("spindle.0.reverse"):
        if time.monotonic() > deadline:
            raise RuntimeError("the stop of %s never reached HAL" % name)
    # Once it has fallen (in which servo period, servo.txt tells), at-speed is for the stop.
    start = time.monotonic()
    while pin("spindle.0.at-speed") and time.monotonic() < start + 1:
        pass
    note("stop %s" % name)
    deadline = start + 10
    while time.monotonic() < deadline:
        # at-speed-rpm first: it changes only while at-speed is FALSE.
        judged = "%g" % pin("tornix.spindle.at-speed-rpm") if gated else "none"
        tornix = pin("tornix.spindle.at-speed")
        motion = pin("spindle.0.at-speed")
        drive = sim_status()
        note("sample %s ms=%d at-speed=%d tornix-at-speed=%d tornix-rpm=%s sim-rpm=%s"
             % (name, (time.monotonic() - start) * 1000, motion, tornix, judged, drive["rpm"]))
        if motion and tornix and float(drive["rpm"]) == 0:
            return
    raise RuntimeError("at-speed not TRUE at rest within 10 s of %s" % name)


def tornix_wakeups():
    """The sleeps of tornix's threads but the first, each ended by a wake-up: the watcher's."""
    comps = subprocess.run(["halcmd", "-s", "show", "comp", "tornix"], capture_output=True,
                           text=True).stdout.split()
    pid = comps[comps.index("tornix") + 1]
    woke = 0
    for task in os.listdir("/proc/%s/task" % pid):
        if task == pid:
            continue
        with open("/proc/%s/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    woke += int(line.split()[1])
    return woke


def main():
    wait("LinuxCNC up", 20, lambda: stat.task_state == linuxcnc.STATE_ESTOP)
    qtdragon = play_qtdragon()
    cmd.state(linuxcnc.STATE_ESTOP_RESET)
    cmd.state(linuxcnc.STATE_ON)
    wait("machine on", 5, lambda: stat.task_state == linuxcnc.STATE_ON)
    cmd.home(-1)
    wait("homed", 10, lambda: all(stat.homed[j] for j in range(stat.joints)))
    cmd.mode(linuxcnc.MODE_MDI)
    cmd.wait_complete(5)
    wait("MDI mode", 5, lambda: stat.task_mode == linuxcnc.MODE_MDI)
    pins = subprocess.run(["halcmd", "-s", "show", "pin"], capture_output=True, text=True)
    with open(os.path.join(here, "pins.txt"), "w") as f:
        f.write(pins.stdout)
    gated = "tornix.spindle.at-speed-rpm" in pins.stdout
    wait("at-speed at rest", 5, lambda: pin("spindle.0.at-speed"))
    woke, start = tornix_wakeups(), time.monotonic()
    sampler = subprocess.Popen(["halsampler", "-t", os.path.join(here, "servo.txt")],
                               stderr=subprocess.DEVNULL)
    try:
        from_rpm = 0
        for name, block, settled_rpm in CASES:
            if settled_rpm == 0:
                run_stop(name, block, gated)
            else:
                run_case(name, block, settled_rpm, from_rpm)
            from_rpm = settled_rpm
    finally:
        # halsampler empties the FIFO every few milliseconds: the last row's periods are out.
        time.sleep(0.1)
        sampler.terminate()
        sampler.wait(5)
    note("watcher woke=%d seconds=%.1f" % (tornix_wakeups() - woke, time.monotonic() - start))
    shown = " ".join("%s=%g" % (name, qtdragon[name]) for name, _ in QTDRAGON_PINS)
    note("qtdragon %s tornix-error-count=%d" % (shown, pin("tornix.rs485.error-count")))
    drive = sim_status()
    note("closing sim-run=%s sim-rpm=%s" % (drive["run"], drive["rpm"]))


try:
    main()
    note("done")
except Exception as e:
    note("display failed: %s" % e)
