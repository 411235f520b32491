#!/usr/bin/python3
# The DISPLAY of the headless machine (tests/fixtures/linuxcnc/machine.ini): drives LinuxCNC
# through its Python module and writes what it saw to results.txt beside the INI (and HAL's
# pins, once up, to pins.txt), one line per case:
#   case NAME target=RPM moved-ms=MS tornix-rpm-out=RPM speed-in=RPS tornix-at-speed=0|1
#        sim-run=DIR sim-rpm=RPM
# where MS is the time from the MDI block to the first step of joint 0, and the rest is the
# state at that step: tornix's pins read from HAL, the drive's own from tornix-sim's status.
# Each row starts from the state the row before left. It returns with the spindle running, so
# that LinuxCNC's shutdown finds it so, after a line "closing sim-run=DIR sim-rpm=RPM" and
# "done". It also plays QtDragon's part for the postgui file: its spindle pins, and before
# "closing" a line "qtdragon NAME=VALUE..." of their values with tornix's error count.
import os
import subprocess
import sys
import time

import hal
import linuxcnc

CASES = [
    # name, MDI block, the commanded speed (negative in reverse), which the drive must reach
    # before the next row
    ("m3-s1000", "M3 S1000 G1 X10 F3000", 1000),
    ("s2000-after-s1000", "M3 S2000 G1 X0 F3000", 2000),
    ("m4-after-m3", "M4 S2000 G1 X10 F3000", -2000),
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
    for pin, kind in QTDRAGON_PINS:
        qtdragon.newpin(pin, kind, hal.HAL_IN)
    qtdragon.ready()
    postgui = os.path.join(here, ini.find("HAL", "POSTGUI_HALFILE"))
    run = subprocess.run(["halcmd", "-f", postgui], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("halcmd -f %s: %s" % (postgui, run.stdout + run.stderr))
    return qtdragon


def run_case(name, block, settled_rpm):
    x0 = hal.get_value("joint.0.motor-pos-cmd")
    start = time.monotonic()
    cmd.mdi(block)
    deadline = start + 10
    moved = None
    while time.monotonic() < deadline:
        if hal.get_value("joint.0.motor-pos-cmd") != x0:
            moved = time.monotonic()
            break
        time.sleep(0.001)
    if moved is None:
        note("case %s target=%d moved-ms=none" % (name, settled_rpm))
        return
    rpm_out = hal.get_value("tornix.spindle.rpm-out")
    speed_in = hal.get_value("spindle.0.speed-in")
    at_speed = hal.get_value("tornix.spindle.at-speed")
    drive = sim_status()
    note("case %s target=%d moved-ms=%d tornix-rpm-out=%g speed-in=%g tornix-at-speed=%d "
         "sim-run=%s sim-rpm=%s"
         % (name, settled_rpm, (moved - start) * 1000, rpm_out, speed_in, at_speed,
            drive["run"], drive["rpm"]))
    cmd.wait_complete(10)
    wait("the drive at %d rpm after %s" % (settled_rpm, name), 10,
         lambda: sim_rpm_is(settled_rpm))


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
    for case in CASES:
        run_case(*case)
    shown = " ".join("%s=%g" % (pin, qtdragon[pin]) for pin, _ in QTDRAGON_PINS)
    note("qtdragon %s tornix-error-count=%d" % (shown, hal.get_value("tornix.rs485.error-count")))
    drive = sim_status()
    note("closing sim-run=%s sim-rpm=%s" % (drive["run"], drive["rpm"]))


try:
    main()
    note("done")
except Exception as e:
    note("display failed: %s" % e)
