"""Runs the program under gdb one source line at a time and writes, as
JSON, what each line found in memory, for the page that draws the run.

Loaded by gdb itself (gdb -batch -nx -x trace.py PROGRAM), so it runs in
gdb's own Python. Its settings come from gdb's environment:

    STEPS_TRACE        the JSON file to write
    STEPS_OUTPUT       the file that gets what the program prints
    STEPS_SOURCE_NAME  the name the page gives the source file
    STEPS_MOST_SECONDS how long the run may take, 30 s unless set

The run starts at main's first line and ends when main has returned. A step
is a stop at the start of a line of the source file that holds main, before
that line runs. `step` goes into the program's own functions, so the call of
Modifica is followed into it and back; code from anywhere else (the C++ and
C libraries, whose debug information may well be installed) is left with
`finish` as soon as it is entered. CloseOutput is stepped over: it is how
main ends, not what the lesson shows.

The trace, one object:

    source       {"file": NAME, "lines": [the source's lines]}
    steps        for each stop, in order:
        line       the line about to run (1-based)
        frames     the calls in the source file, main first, each with
            function   its name
            line       the line it is at (for a caller, the line of its call)
            variables  each with name, type, address and value; a reference's
                       address is that of the object it refers to, as & gives
                       it in C++, and it has refers_to, that same address; a
                       pointer has points_to, the address it holds
        printed    what the program had printed when the step stopped
    truncated    false, or why the run was cut short: MOST_STEPS steps, or
                 MOST_SECONDS in all (a line that loops for ever is one step
                 that never ends)
    exit_status  what the program returned, if it ran to its end
    exit_signal  the signal that ended it, if one did (SIGSEGV, ...)
"""

import json
import os
import re
import select
import signal
import sys
import subprocess
import time
import tty

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay  # noqa: E402

FUNCTIONS_STEPPED_OVER = ["CloseOutput"]
# An edit that loops for ever still ends with a page.
MOST_STEPS = 500
MOST_SECONDS = int(os.environ.get("STEPS_MOST_SECONDS", "30"))


class OutOfTime(Exception):
    pass

REFERENCE_CODES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


class Terminal:
    """The program's terminal: a pseudo-terminal copied to a file.

    A terminal, as a console is, since gdb makes it the program's
    controlling terminal and a plain file would get gdb's complaint about
    that. Raw, so the lines arrive as the program wrote them. relay.py
    copies it to the file and says when the copy has caught up with a stop."""

    def __init__(self, path):
        self.path = path
        master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)
        self.copier = subprocess.Popen(
            ["python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py"), path],
            stdin=master, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.close(master)

    def printed(self):
        """What the program has printed so far, as text."""
        os.write(self.slave, relay.MARK)
        ready, _, _ = select.select([self.copier.stdout], [], [], 30)
        if not ready or not self.copier.stdout.readline():
            raise RuntimeError("the copy of the program's output did not catch up")
        with open(self.path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def close(self):
        # Once no one holds the terminal open, the copier reads what is left and ends.
        os.close(self.slave)
        self.copier.wait(timeout=30)


def running():
    return any(thread.is_valid() for thread in gdb.selected_inferior().threads())


def hex_address(value):
    return None if value is None else format(int(value), "#x")


def source_style(type_name):
    """A type as the source writes it: int& rather than gdb's int &."""
    return re.sub(r"\s+([*&]+)", r"\1", type_name)


def describe(symbol, frame):
    variable = {"name": symbol.name, "type": source_style(str(symbol.type))}
    try:
        value = symbol.value(frame)
        kind = value.type.strip_typedefs().code
        if kind in REFERENCE_CODES:
            target = value.referenced_value()
            variable["address"] = hex_address(target.address)
            variable["refers_to"] = variable["address"]
            variable["value"] = str(target)
        elif kind == gdb.TYPE_CODE_PTR:
            variable["address"] = hex_address(value.address)
            variable["points_to"] = hex_address(value)
            variable["value"] = variable["points_to"]
        else:
            # A variable kept in a register has no address.
            variable["address"] = hex_address(value.address)
            variable["value"] = str(value)
    except gdb.error as error:
        variable.setdefault("address", None)
        variable["value"] = f"<{error}>"
    return variable


def variables(frame):
    """The frame's arguments, then the locals whose declaration has run.

    A block lists its locals from its first line on, before their
    declaration runs and while they still hold whatever was in memory; the
    stop is before its line runs, so a local shows from the line after its
    declaration."""
    line = frame.find_sal().line
    arguments, locals_ = [], []
    block = frame.block()
    while block is not None:
        for symbol in block:
            if symbol.is_argument:
                arguments.append(symbol)
            elif symbol.is_variable and symbol.line < line:
                locals_.append(symbol)
        if block.function is not None:
            break
        block = block.superblock
    locals_.sort(key=lambda symbol: symbol.line)
    return [describe(symbol, frame) for symbol in arguments + locals_]


def in_source(frame, source):
    symtab = frame.find_sal().symtab
    return symtab is not None and symtab.fullname() == source


def frames(source):
    found = []
    frame = gdb.newest_frame()
    while frame is not None:
        if in_source(frame, source):
            found.append(frame)
        frame = frame.older()
    found.reverse()
    return [{"function": frame.name(), "line": frame.find_sal().line,
             "variables": variables(frame)} for frame in found]


def at_line_start(frame):
    return frame.pc() == frame.find_sal().pc


def step_to_next_line(source, deadline):
    """Runs to the start of the next line of the source; False once main has returned."""
    gdb.execute("step", to_string=True)
    while running():
        if time.monotonic() > deadline:
            raise OutOfTime()
        frame = gdb.newest_frame()
        if in_source(frame, source):
            if at_line_start(frame):
                return True
            gdb.execute("step", to_string=True)
        elif frames(source):
            gdb.execute("finish", to_string=True)
        else:
            return False
    return False


def trace(terminal):
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("run", to_string=True)
    if not running():
        raise RuntimeError("the program ended before main")
    source = gdb.newest_frame().find_sal().symtab.fullname()
    with open(source, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()

    # A line can run for ever in one step, which only an interrupt ends.
    deadline = time.monotonic() + MOST_SECONDS
    watchdog = subprocess.Popen(
        ["sh", "-c", f"sleep {MOST_SECONDS}; kill -INT {gdb.selected_inferior().pid}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    steps = []
    truncated = False
    try:
        while True:
            steps.append({"line": gdb.newest_frame().find_sal().line, "frames": frames(source),
                          "printed": terminal.printed()})
            if len(steps) == MOST_STEPS:
                truncated = f"after {MOST_STEPS} steps"
                break
            if not step_to_next_line(source, deadline):
                break
    except OutOfTime:
        truncated = f"after {MOST_SECONDS} seconds"
    finally:
        watchdog.kill()
        watchdog.wait()

    if truncated:
        gdb.execute("kill", to_string=True)
    elif running():
        gdb.execute("continue", to_string=True)
    exit_status = exit_signal = None
    if not truncated and not running():
        exit_code = gdb.convenience_variable("_exitcode")
        exit_status = int(exit_code) if exit_code is not None else None
        signal_number = gdb.convenience_variable("_exitsignal")
        if signal_number is not None:
            exit_signal = signal.Signals(int(signal_number)).name
    return {"source": {"file": os.environ["STEPS_SOURCE_NAME"], "lines": lines},
            "steps": steps, "truncated": truncated,
            "exit_status": exit_status, "exit_signal": exit_signal}


def main():
    terminal = Terminal(os.environ["STEPS_OUTPUT"])
    # The program gets an empty environment, and no shell starts it, so that
    # its stack (which starts with its environment) is the same on every run
    # of the same path.
    for setting in ("startup-with-shell off", "confirm off", "pagination off",
                    "debuginfod enabled off", f"inferior-tty {terminal.name}"):
        gdb.execute("set " + setting)
    gdb.execute("unset environment")
    for function in FUNCTIONS_STEPPED_OVER:
        gdb.execute(f"skip function {function}", to_string=True)
    gdb.execute("skip -gfile /usr/*", to_string=True)
    result = trace(terminal)
    terminal.close()
    with open(os.environ["STEPS_TRACE"], "w", encoding="utf-8") as file:
        json.dump(result, file, indent=1, ensure_ascii=False)
        file.write("\n")


try:
    main()
except Exception as error:  # gdb -batch would go on and exit 0
    gdb.write(f"trace.py: {error}\n", gdb.STDERR)
    if running():
        gdb.execute("kill", to_string=True)
    os._exit(1)
