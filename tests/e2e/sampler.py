#!/usr/bin/python3
# The sampler of the end-to-end tests (lib.sh's sampler_start): a HAL component of the test's
# own that reads the named pins of any component about every 0.3 ms, and follows output files
# as they grow (the sim's, tornix's), so that pin changes and the programs' lines are stamped by
# one clock in one file, in the order they were seen. Each line of OUT is one of
#   MS pin NAME VALUE      a pin's first value, and each change (bits TRUE or FALSE); NAME
#                          without its component's name
#   MS LABEL LINE          a line that the file LABEL names gained after the sampler started
# with MS the wall clock in milliseconds, three decimals, as tests/e2e/lib.sh's now_ms counts.
# Usage: sampler.py OUT COMPONENT LABEL=FILE... -- PIN...; ends on SIGTERM.
import os
import signal
import sys
import time

import hal

out_path, name = sys.argv[1:3]
split = sys.argv.index("--")
files = [arg.split("=", 1) for arg in sys.argv[3:split]]
pins = sys.argv[split + 1 :]
stop = False


def on_term(signum, frame):
    global stop
    stop = True


signal.signal(signal.SIGTERM, on_term)

# hal.get_value works only in a process that has a component.
comp = hal.component(name)
comp.ready()


def text(value):
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float):
        return "%.7g" % value
    return str(value)


out = open(out_path, "a", buffering=1)
# Each file: its label, the open file from its end, what came of a line not yet whole.
logs = []
for label, path in files:
    log = open(path, "rb")
    log.seek(0, os.SEEK_END)
    logs.append([label, log, b""])
last = {}
while not stop:
    ms = "%.3f" % (time.time() * 1000.0)
    for pin in pins:
        value = text(hal.get_value(pin))
        if last.get(pin) != value:
            last[pin] = value
            out.write("%s pin %s %s\n" % (ms, pin.split(".", 1)[1], value))
    for entry in logs:
        label, log, partial = entry
        # A sim started afresh empties its log.
        if os.fstat(log.fileno()).st_size < log.tell():
            log.seek(0)
            partial = b""
        partial += log.read()
        while b"\n" in partial:
            line, partial = partial.split(b"\n", 1)
            out.write("%s %s %s\n" % (ms, label, line.decode(errors="replace")))
        entry[2] = partial
    time.sleep(0.0002)
comp.exit()
