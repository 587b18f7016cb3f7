"""Runs the program under gdb one source line at a time and writes, as
JSON, what each line found in memory, for the page that draws the run.

Loaded by gdb itself (gdb -batch -nx -x trace.py PROGRAM), so it runs in
gdb's own Python. Its settings come from gdb's environment:

    STEPS_TRACE        the JSON file to write
    STEPS_OUTPUT       the file that gets what the program prints
    STEPS_SOURCE_NAME  the name the page gives the source file
    STEPS_INPUT        a file for the program's standard input, if set
    STEPS_MOST_STEPS   how many steps the trace may have, 500 unless set
    STEPS_MOST_SECONDS how long the run may take, 30 s unless set
    STEPS_STEP_OVER    functions to run as one step, separated by commas
    STEPS_FILLED       1 if the build fills each local with 0xFE at first
                       (-ftrivial-auto-var-init=pattern): then a box that
                       holds only that byte has not been written
    STEPS_WINE         for a Windows program: the command that runs one
                       under Wine, as a JSON list (["wine64"], or with env
                       and the settings before it); PROGRAM is then run by
                       gdbserver.exe under Wine, and this gdb, MinGW's,
                       reaches it over a local socket
    STEPS_GDBSERVER    gdbserver.exe, for STEPS_WINE

The run starts at main's first line and ends when main has returned. A step
is a stop at the start of a line of the source file that holds main, before
that line runs, or where a call has just returned into it: each line's
start, past each function's prologue, gets a breakpoint, each place a call
returns to gets one the first time the call is seen, and the run goes from
one to the next with `continue`. Code from anywhere else (the C++ and C
libraries) is never stepped through, which matters under Wine, where gdb can
neither unwind nor `finish` in library code. A stop at a line of the same
call as the step before it is the same step (a line whose code is in several
pieces, or a loop on one line), as gdb's `step` would have it. The lines of
the functions of STEPS_STEP_OVER get no breakpoint.

The trace, one object:

    source       {"file": NAME, "lines": [the source's lines]}
    drawn_from   "linux", or "wine" for a Windows program run under Wine
    steps        for each stop, in order:
        line       the line about to run (1-based)
        frames     the calls in the source file, main first, each with
            function     its name
            call         which call of that function it is, counted from 1
            line         the line it is at (for a caller, the line of its call)
            variables    each with name, type, address and value; a
                         reference's address is that of the object it refers
                         to, as & gives it in C++, and it has refers_to, that
                         same address; a pointer has points_to, the address it
                         holds. Beside them, where they apply:
                passed       for an argument of a call, what the caller's
                             line passes for it, where that line shows it
                cells        a struct's fields and an array's elements, each
                             with name (the field's, or [i]), type, address
                             and value, and cells of its own; a field that
                             is a reference is one as a variable is. A
                             lambda's type is "lambda", its cells its
                             captures, named as the variables they capture
                built_by     on the object a call of the frame is building,
                             that call's function (its constructor)
                size, capacity   a std::vector's, whose points_to is the
                             address of its elements' heap block
                length       a std::string's size
                initialised  false while the box has not been written
                fresh        true where a local comes back into view, declared
                             anew (a loop's body in its next round): a new
                             box, not the old one changed
                dangling     true on a pointer or reference whose target's
                             frame has returned or whose heap block is freed,
                target_was   and where the target was: {"function", "call"}
                             or {"heap": the block's address}
                address_reused  {"heap": a live block's address}, where
                             malloc has handed the dangling target's
                             address out again, to that block
            temporaries  what a reference of the frame is bound to that no
                         variable names (a const int& to a call's result):
                         address, type, value
            registers    at a call's first step only: the registers that
                         brought its arguments, each {name, argument, value}
                         (rcx for the first on Windows x64, rdi on Linux)
            returned_value  at a step where a call has just returned into
                         this frame: what it returned (an integer, bool,
                         char, enum or pointer), with function, type, value
                         and, for a pointer, points_to
        A lambda's body is a frame named as its line writes the lambda,
        [&total](int n), whose this is the lambda's object.
        statics    the source's globals, then the static locals met so far
                   (each with its function), as variables are; absent where
                   there are none
        heap       the heap blocks reached from the frames' pointers and
                   vectors, in the order their ties reach them, each with
                   address, type and cells (a vector's elements; a
                   struct's fields), or value for one scalar;
                   freed: true on a freed block a dangling pointer leads to
                   (beside the live block at the same address, if any);
                   handed_out: how many times malloc has handed that
                   address out, where more than once; leaked: true on a
                   block drawn before, not freed, that nothing leads to now
        printed    what the program had printed when the step stopped
        returned   true on a stop in the middle of a line, where a call of
                   it has just returned and the rest of the line runs next
    loops        the loops of the source's functions, as their code has them:
                 each {"function", "lines": [first, last], "after"}, the
                 lines of the code from a backward jump's target to the
                 jump, with its header and its block's closing brace, and
                 the first line after them with code, where the loop goes
                 on to when it ends (gdb's until or advance to it stops
                 there, or where the call returns, by a return inside it)
    truncated    false, or why the run was cut short: MOST_STEPS steps, or
                 MOST_SECONDS in all (a line that loops for ever is one step
                 that never ends)
    filled       whether a box not yet written is known (STEPS_FILLED)
    heap_watched whether the heap's blocks were known from malloc and free;
                 without them only a vector's elements are drawn as a block,
                 and no heap block is known to be freed
    exit_status  what the program returned, if it ran to its end
    exit_signal  the signal that ended it, if one did (SIGSEGV, ...)

A variable whose name begins with __ is the compiler's own, and is left out,
but for a lambda's __closure, the object its body is called on, drawn as
the this it is.
"""

import functools
import json
import os
import pathlib
import re
import select
import signal
import sys
import subprocess
import time
import termios
import threading
import tty

import gdb

from tools.steps import relay  # noqa: E402  (make_page.cmake puts the project's root on PYTHONPATH)

# What the lesson's build names here (CloseOutput: how its main ends, not
# what the lesson shows), separated by commas.
FUNCTIONS_STEPPED_OVER = [name for name in os.environ.get("STEPS_STEP_OVER", "").split(",") if name]
# An edit that loops for ever still ends with a page.
MOST_STEPS = int(os.environ.get("STEPS_MOST_STEPS", "500"))
MOST_SECONDS = int(os.environ.get("STEPS_MOST_SECONDS", "30"))
# The registers of the first integer and pointer arguments, by the calling
# conventions: Microsoft's x64 one and the System V AMD64 one.
ARGUMENT_REGISTERS = {"Windows": ["rcx", "rdx", "r8", "r9"],
                      "GNU/Linux": ["rdi", "rsi", "rdx", "rcx", "r8", "r9"]}
# Arguments of these kinds travel in those registers whole; a float, a
# struct, or a struct returned, moves the rest elsewhere.
REGISTER_CODES = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL,
                  gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR)


class OutOfTime(Exception):
    pass

REFERENCE_CODES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
SCALAR_CODES = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR,
                gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR)


class Terminal:
    """The program's terminal: a pseudo-terminal copied to a file.

    A terminal, as a console is, since gdb makes it the program's
    controlling terminal and a plain file would get gdb's complaint about
    that. Raw, so the lines arrive as the program wrote them. relay.py
    copies it to the file and says when the copy has caught up with a stop.

    The program's standard input is the same terminal: it gets the bytes of
    INPUT, then end of file. The terminal reads input by lines for that
    (where end of file is the byte EOT), and echoes nothing. No shell is
    needed to give the program a file (gdb's `run < file`), which would
    change its stack with the shell's own variables."""

    EOFS = 64  # a terminal's end of file holds for one read: one for each of many

    def __init__(self, path, input_data=b""):
        self.path = path
        master, self.slave = os.openpty()
        tty.setraw(self.slave)
        attributes = termios.tcgetattr(self.slave)
        attributes[3] |= termios.ICANON
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.name = os.ttyname(self.slave)
        self.copier = subprocess.Popen(
            ["python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py"), path],
            stdin=master, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # Written while the program reads it: a terminal holds only so much.
        writer = os.dup(master)
        os.close(master)
        data = input_data + b"\x04" * self.EOFS

        def feed():
            try:
                for start in range(0, len(data), 256):
                    os.write(writer, data[start:start + 256])
            except OSError:
                pass  # the program ended before it read all of it
            finally:
                os.close(writer)

        threading.Thread(target=feed, daemon=True).start()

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


class LinuxRun:
    """A Linux program, run by this gdb itself, on a terminal of its own."""

    drawn_from = "linux"
    # A signal that stops the program is passed on when it goes on, and
    # ends it as it would have without gdb.
    ended_by = None

    def __init__(self, output, input_path):
        self.terminal = Terminal(output, pathlib.Path(input_path).read_bytes() if input_path else b"")
        # The program gets an empty environment, and no shell starts it, so
        # that its stack (which starts with its environment) is the same on
        # every run of the same path.
        for setting in ("startup-with-shell off", "debuginfod enabled off",
                        f"inferior-tty {self.terminal.name}"):
            gdb.execute("set " + setting)
        gdb.execute("unset environment")

    def start(self):
        gdb.execute("tbreak main", to_string=True)
        gdb.execute("run", to_string=True)

    def printed(self):
        return self.terminal.printed()

    def watchdog(self, seconds):
        """Ends a line that runs for ever: an interrupt stops the program."""
        return f"sleep {seconds}; kill -INT {gdb.selected_inferior().pid}"

    def close(self):
        self.terminal.close()


class WineRun:
    """A Windows program, run under Wine by gdbserver.exe, which this gdb
    (MinGW's) reaches over a socket of this machine.

    The program's output arrives on gdbserver's standard output, a file:
    written by the time the program stops, with Windows' line ends. Its
    standard input is gdbserver's, the input file or nothing."""

    drawn_from = "wine"

    def __init__(self, output, input_path, wine, gdbserver):
        # gdbserver.exe cannot take the program on past an exception that
        # ends it (gdb loses the connection): a signal that stops it (an
        # access violation is SIGSEGV) ends the run, with that signal.
        self.ended_by = None
        gdb.events.stop.connect(self.stopped)
        self.output = output
        self.log = os.path.join(os.path.dirname(output), "gdbserver.log")
        program = gdb.current_progspace().filename
        # Port 0: gdbserver takes a free one and says which.
        with open(output, "wb") as out, open(self.log, "wb") as log, \
                open(input_path or os.devnull, "rb") as input_file:
            self.server = subprocess.Popen(wine + [gdbserver, "localhost:0", program],
                                           stdin=input_file, stdout=out, stderr=log)

    def stopped(self, event):
        if isinstance(event, gdb.SignalEvent) and event.stop_signal != "SIGINT":
            self.ended_by = event.stop_signal

    def port(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                found = re.search(r"Listening on port (\d+)", log.read())
            if found:
                return found.group(1)
            if self.server.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError(f"gdbserver.exe did not start under Wine (its log: {self.log})")

    def start(self):
        # No step stops in a DLL, and gdb would read each over the socket.
        gdb.execute("set auto-solib-add off", to_string=True)
        gdb.execute(f"target remote localhost:{self.port()}", to_string=True)
        gdb.execute("tbreak main", to_string=True)
        gdb.execute("continue", to_string=True)

    def printed(self):
        with open(self.output, encoding="utf-8", errors="replace", newline="") as file:
            return file.read().replace("\r\n", "\n")

    def watchdog(self, seconds):
        """Ends a line that runs for ever: gdbserver and the program with it."""
        return f"sleep {seconds}; kill -KILL {self.server.pid}"

    def close(self):
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()


def running():
    return any(thread.is_valid() for thread in gdb.selected_inferior().threads())


def hex_address(value):
    return None if value is None else format(int(value), "#x")


@functools.lru_cache(maxsize=None)
def source_style(type_name):
    """A type as the source writes it: int& rather than gdb's int &, and
    std::vector<int> rather than std::vector<int, std::allocator<int> >."""
    name = re.sub(r"\s+([*&]+)", r"\1", type_name)
    while ", std::allocator<" in name:
        start = name.index(", std::allocator<")
        depth, end = 0, start + len(", std::allocator")
        for end in range(end, len(name)):
            depth += {"<": 1, ">": -1}.get(name[end], 0)
            if depth == 0:
                break
        name = name[:start] + name[end + 1:]
    return re.sub(r"\s+([>\[])", r"\1", name)


def bare_type(type_name):
    """A type without const, volatile and the & or * that leads to it."""
    return re.sub(r"\b(const|volatile)\b\s*", "", type_name).strip()


# What -ftrivial-auto-var-init=pattern (GCC 12, Clang) fills every byte of
# an automatic variable with before its declaration runs. A variable that
# still holds it all through has not been written, or, rarely, has been
# written with a value that is made of this byte (char -2, int -16843010).
PATTERN_BYTE = 0xFE
# A reference, or a pointer, made of that byte.
UNBOUND = int.from_bytes(bytes([PATTERN_BYTE]) * 8, "little")
# Whether the build filled them so: without the fill, nothing tells.
FILLED = os.environ.get("STEPS_FILLED") == "1"
# A big array is drawn by its first cells.
MOST_CELLS = 64
MOST_HEAP_BLOCKS = 64
# Below the stack pointer, the x86-64 System V ABI lets a function that calls
# nothing keep its locals (the red zone); Windows' ABI has none.
RED_ZONE = 128


def is_vector(type_):
    return type_.code == gdb.TYPE_CODE_STRUCT and (type_.name or "").startswith("std::vector<")


def is_string(type_):
    return (type_.name or "").startswith(("std::__cxx11::basic_string<char,", "std::basic_string<char,"))


def has_cells(type_):
    if type_.code == gdb.TYPE_CODE_ARRAY:
        return True
    # The library's own classes are drawn by their value, not their insides.
    return type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and not (type_.name or "").startswith("std::")


def in_source(frame, source):
    symtab = frame.find_sal().symtab
    return symtab is not None and symtab.fullname() == source


def source_frames(source):
    """The frames of the calls in the source, main first."""
    found = []
    frame = gdb.newest_frame()
    while frame is not None:
        if in_source(frame, source):
            found.append(frame)
        try:
            frame = frame.older()
        except gdb.error:  # under Wine, in the library code that called main
            break
    found.reverse()
    return found


def in_view(frame, shown, statics, visited=(), building=None):
    """The frame's arguments, then the locals whose declaration has run.
    The function's static locals, which no frame holds, go in STATICS
    instead, once their declaration has run as a local's would.

    A declaration whose line has code has run only if this call has
    stopped at that line (VISITED, the lines of its steps so far): a
    recursion's last call may return before it. The object whose
    constructor the frame is calling (at BUILDING, the callee's this) shows
    on the line that declares it, while it is being built.

    A block lists its locals from its first line on, before their
    declaration runs and while they still hold whatever was in memory; the
    stop is before its line runs, so a local shows from the line after its
    declaration on, and on its own line only if it showed at the frame's
    last step as the innermost (SHOWN holds their names and lines): as on a
    for's header, come back to for the next round, and not while the line
    that declares it calls a function. The names that begin with __ are the
    compiler's own (a range for's __for_begin)."""
    line = frame.find_sal().line
    arguments, locals_ = [], []
    block = frame.block()
    coded = code_lines(function_block(frame))
    while block is not None:
        for symbol in block:
            if symbol.name.startswith("__") and not (symbol.is_argument and symbol.name == CLOSURE):
                continue
            if symbol.is_argument:
                arguments.append(symbol)
            elif symbol.is_variable and (symbol.line < line and (symbol.line not in coded or symbol.line in visited)
                                         or (symbol.name, symbol.line) in shown):
                (locals_ if symbol.needs_frame else statics).append(symbol)
            elif symbol.is_variable and symbol.needs_frame and symbol.line == line and building is not None \
                    and under_construction(symbol, frame, building):
                locals_.append(symbol)
        if block.function is not None:
            break
        block = block.superblock
    locals_.sort(key=lambda symbol: symbol.line)
    return arguments + locals_


# What GCC names the object a lambda's body is called on, its this.
CLOSURE = "__closure"
# A lambda's introducer and parameters, as the source writes them.
LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\([^()]*\))?")


def is_closure(type_):
    """A lambda's object: GCC's struct with no name, whose fields are the
    captures, each named by its variable's name after __."""
    return type_.code == gdb.TYPE_CODE_STRUCT and type_.name is None and \
        all((field.name or "").startswith("__") for field in type_.fields())


def frame_name(frame, lines):
    name = frame.name()
    function = frame.function()
    if function is None or not name.startswith("operator()") or function.line != 0:
        return name
    block = function_block(frame)
    line = gdb.find_pc_line(block.start).line
    found = list(LAMBDA.finditer(lines[line - 1])) if 0 < line <= len(lines) else []
    return found[0].group(0) if len(found) == 1 else f"lambda, line {line}"


@functools.lru_cache(maxsize=None)
def code_lines_at(start, end, symtab):
    return frozenset(item.line for item in symtab.linetable() if item.line > 0 and start <= item.pc < end)


def code_lines(block):
    """The lines that have code in the function of BLOCK."""
    return code_lines_at(block.start, block.end, block.function.symtab)


def under_construction(symbol, frame, building):
    try:
        address = symbol.value(frame).address
    except gdb.error:
        return False
    return address is not None and int(address) == building


def this_of(frame):
    """The object a member function's call is for, where it has a this."""
    try:
        return int(frame.read_var("this"))
    except (gdb.error, ValueError):
        return None


def assigned(text):
    """The variables a line of source assigns to or declares with a value,
    by name: p for "p = new int(2);" or "int* p = q;", not for "*p = 2"."""
    return set(re.findall(r"(?<![\w.*>\]])\s*\b([A-Za-z_]\w*)\s*=(?!=)", text))


def frame_top(frame):
    """Where FRAME's memory ends: the stack pointer of its caller, or for the
    outermost frame gdb shows (main), its frame pointer's saved pair."""
    try:
        older = frame.older()
    except gdb.error:  # under Wine, in the library code that called main
        older = None
    if older is not None:
        return int(older.read_register("sp"))
    try:
        return int(frame.read_register("rbp")) + 16
    except (gdb.error, ValueError):
        return None


class HeapWatch:
    """The heap blocks the program holds, from its calls of malloc and free
    (which new and delete call), read at their entry and return without
    stopping the run: each block's address, size, and how many times that
    address has been handed out."""

    def __init__(self, windows):
        self.blocks = {}
        self.freed = {}
        self.handed_out = {}
        self.sizes = {}  # (address, how many times handed out): the size asked for
        self.watching = False
        argument = "$rcx" if windows else "$rdi"
        watch = self

        class Returned(gdb.FinishBreakpoint):
            def __init__(self, size):
                super().__init__(gdb.newest_frame(), internal=True)
                self.size = size

            def stop(self):
                address = int(gdb.parse_and_eval("$rax"))
                if address:
                    watch.blocks[address] = self.size
                    watch.freed.pop(address, None)
                    watch.handed_out[address] = watch.handed_out.get(address, 0) + 1
                    watch.sizes[(address, watch.handed_out[address])] = self.size
                return False

            def out_of_scope(self):
                pass

        class Allocation(gdb.Breakpoint):
            def stop(self):
                Returned(int(gdb.parse_and_eval(argument)))
                return False

        class Release(gdb.Breakpoint):
            def stop(self):
                address = int(gdb.parse_and_eval(argument))
                if address in watch.blocks:
                    watch.freed[address] = watch.blocks.pop(address)
                return False

        # At the one function's entry: by name, a breakpoint would also stop
        # wherever the C library has a copy of it inlined, dozens of places
        # that each step would pay for.
        try:
            Allocation(f"*{int(gdb.parse_and_eval('&malloc')):#x}", internal=True)
            Release(f"*{int(gdb.parse_and_eval('&free')):#x}", internal=True)
            self.watching = True
        except gdb.error:
            pass  # no malloc to stop at: the heap is known by the vectors alone

    def block_of(self, address):
        """The live or freed block that holds ADDRESS: its address, or None."""
        for blocks in (self.blocks, self.freed):
            for start, size in blocks.items():
                if start <= address < start + max(size, 1):
                    return start
        return None


class Memory:
    """Memory as the steps so far have seen it, read afresh at each step.

    Each call of a function has a number, counted by function from 1: a
    frame at a step is the same call as at the step before while it, and
    every frame outside it, is still there at the same stack address. A
    frame's memory runs from the lowest address seen in it (its stack
    pointer, or a local below it) up to its caller's stack pointer.

    A pointer or reference ties to a cell: a variable, a field or an
    element, in a frame or in a heap block, or a temporary in a frame that
    no variable names. What it points to belongs, from the first step that
    sees it, to one frame's call or one heap block; once that call has
    returned, or that block has been freed, it is dangling."""

    def __init__(self, lines):
        self.lines = lines
        self.windows = gdb.selected_inferior().progspace.filename.lower().endswith(".exe")
        self.heap = HeapWatch(self.windows)
        self.calls = {}
        self.previous = []  # the last step's frames: (function, top, call)
        self.extents = {}  # (function, call): [lowest, top]
        self.gone = []  # the calls that have returned, the last first
        self.written = set()
        self.owners = {}
        self.shown = {}
        self.globals = None
        self.static_extents = []
        self.visited = {}  # (function, call): the lines its steps have been at
        self.last_line = {}  # (function, call): the line of its last step
        self.seen = {}  # (function, call): the (name, line) of every local it has shown
        self.in_view_before = {}  # (function, call): those it showed at its last step
        self.drawn_blocks = {}  # (address, how many times handed out): (type, count), once drawn
        self.static_locals = {}  # (function, name, line): symbol, as they were first met

    def snapshot(self, found, returned=None, mid_line=False):
        """The step's frames (FOUND, main first), and the heap blocks reached
        from them; RETURNED, (function, its result's type), where a call has
        just returned and its result is still in its register. MID_LINE: a
        stop inside a line, whose registers may hold what no variable does
        yet (new's block, before its pointer is stored)."""
        live, matching = [], True
        for index, frame in enumerate(found):
            key = (frame_name(frame, self.lines), frame_top(frame))
            if matching and index < len(self.previous) and self.previous[index][:2] == key:
                call = self.previous[index][2]
            else:
                matching = False
                call = self.calls[key[0]] = self.calls.get(key[0], 0) + 1
            live.append((*key, call))
        for function, _, call in self.previous:
            if (function, call) not in {(f, c) for f, _, c in live}:
                self.gone.insert(0, (function, call))
        self.previous = live
        self.live = {(function, call) for function, _, call in live}

        self.addresses = set()
        self.in_order = []  # the same addresses, as they were met
        self.ties = []
        drawn = []
        for frame, (function, top, call) in zip(found, live):
            start = len(self.in_order)
            identity = f"{function}#{call}"
            statics = []
            index = len(drawn)
            building = this_of(found[index + 1]) if index + 1 < len(found) else None
            visited = self.visited.setdefault((function, call), set())
            symbols = in_view(frame, self.shown.get((function, call), ()), statics, visited, building)
            visited.add(frame.find_sal().line)
            for symbol in statics:
                self.static_locals.setdefault((function, symbol.name, symbol.line), symbol)
            # A caller's too: an object it is building stays in view on its
            # line once built (Point p(1, 2), q(3, 4); while q is built).
            self.shown[(function, call)] = {(symbol.name, symbol.line) for symbol in symbols}
            # A pointer that the line just run assigns is judged afresh: delete p;
            # p = new int(2) may well give p the address it held.
            ran = self.last_line.get((function, call))
            for name in assigned(self.lines[ran - 1] if ran and ran <= len(self.lines) else ""):
                for symbol in symbols:
                    if symbol.name == name:
                        self.owners.pop(f"{identity}/{symbol.name}@{symbol.line}", None)
            self.last_line[(function, call)] = frame.find_sal().line
            # A local that comes back into view has been declared anew (a
            # loop's body, in its next round): a new box, not the old one
            # changed, and not written until its declaration writes it.
            now = {(symbol.name, symbol.line) for symbol in symbols}
            seen = self.seen.setdefault((function, call), set())
            earlier = self.in_view_before.get((function, call), set())
            anew = [symbol for symbol in symbols if (symbol.name, symbol.line) in seen - earlier
                    and not symbol.is_argument]
            for symbol in anew:
                box = f"{identity}/{symbol.name}@{symbol.line}"
                self.written = {name for name in self.written if name != box and not name.startswith(box + "/")}
            variables = [self.describe(symbol, frame, identity) for symbol in symbols]
            for symbol, variable in zip(symbols, variables):
                if symbol in anew:
                    variable["fresh"] = True
            seen.update(now)
            self.in_view_before[(function, call)] = now
            for symbol, variable in zip(symbols, variables):
                if building is not None and symbol.line == frame.find_sal().line and \
                        variable.get("address") == hex_address(building):
                    variable["built_by"] = frame_name(found[index + 1], self.lines)
            sp = int(frame.read_register("sp"))
            lowest = min([sp] + [a for a in self.in_order[start:] if top is None or a < top])
            extent = self.extents.setdefault((function, call), [lowest, top])
            extent[0] = min(extent[0], lowest)
            drawn.append({"function": function, "call": call, "line": frame.find_sal().line,
                          "variables": variables, "temporaries": [], "sp": sp})
        innermost = drawn[-1]["sp"] if drawn else None
        self.frames = drawn
        statics = self.describe_statics(found[0]) if found else []
        if returned is not None and drawn:
            self.result(drawn[-1], *returned)
        self.blocks = {}
        while self.ties:
            self.tie(*self.ties.pop(0), innermost)
        self.keep_leaked(mid_line)
        while self.ties:
            self.tie(*self.ties.pop(0), innermost)
        for frame in drawn:
            del frame["sp"]
            if not frame["temporaries"]:
                del frame["temporaries"]
        # In the order the ties reach them, from main's frame down and then
        # from block to block, as a list is read from its head; the leaked last.
        shown = {"frames": drawn, "heap": list(self.blocks.values())}
        if statics:
            shown["statics"] = statics
        return shown

    def result(self, frame, function, type_):
        """What FUNCTION returned into FRAME, read from the register that
        brings a result back (rax, in either calling convention), where it
        fits there whole: an integer, a bool, a char, an enum, a pointer."""
        if type_ is None or type_.strip_typedefs().code not in REGISTER_CODES:
            return
        try:
            held = int(gdb.parse_and_eval("$rax")) & ((1 << (8 * type_.sizeof)) - 1)
            value = gdb.Value(held).cast(type_)
        except (gdb.error, OverflowError, ValueError):
            return  # a register this gdb does not name so, or a value it cannot make
        entry = {"function": function, "type": source_style(str(type_))}
        self.box(entry, value, f"{frame['function']}#{frame['call']}/@returned")
        entry["address"] = None  # in a register, not in memory
        frame["returned_value"] = entry

    def keep_leaked(self, mid_line=False):
        """A block drawn at a step before, not freed, that nothing drawn
        leads to now: leaked, as nothing can free it any more; but not in
        the middle of a line, where new's result may be on its way to the
        pointer that the line stores it in (Row* extra = new Row(5), back
        from Row's constructor): drawn, and judged at the next line."""
        if not self.heap.watching:
            return
        for (address, handed_out), (type_, count) in list(self.drawn_blocks.items()):
            if address not in self.heap.blocks or self.heap.handed_out.get(address, 0) != handed_out:
                del self.drawn_blocks[(address, handed_out)]  # freed, or another block there now
                continue
            if address in self.blocks:
                continue
            self.heap_block(address, gdb.Value(address).cast(type_.pointer()).dereference(), count)
            if address in self.blocks and not mid_line:
                self.blocks[address]["leaked"] = True

    def describe_statics(self, frame):
        """The variables that no frame holds, and that last the whole run:
        the source's globals (and its file's statics), then the static
        locals of its functions met so far, each with the function it
        belongs to; and where each lies, so that what leads there is
        never dangling."""
        if self.globals is None:
            symtab = frame.find_sal().symtab
            source = symtab.fullname()
            found = [symbol for block in (symtab.global_block(), symtab.static_block()) for symbol in block
                     if symbol.is_variable and not symbol.name.startswith("_") and symbol.symtab is not None
                     and symbol.symtab.fullname() == source]
            self.globals = sorted(found, key=lambda symbol: symbol.line)
        self.static_extents = []
        entries = []
        for function, symbol in [(None, s) for s in self.globals] + \
                [(key[0], s) for key, s in self.static_locals.items()]:
            entry = {"name": symbol.name, "type": source_style(str(symbol.type))}
            if function is not None:
                entry["function"] = function
            identity = "static@" + (function + "::" if function else "") + symbol.name
            try:
                value = symbol.value()
                if value.type.strip_typedefs().code in REFERENCE_CODES:
                    continue  # a global reference: rare in a lesson, and no box of its own
                self.box(entry, value, identity)
                if value.address is not None:
                    self.static_extents.append((int(value.address), max(value.type.sizeof, 1)))
            except gdb.error as error:
                entry.setdefault("address", None)
                entry["value"] = f"<{error}>"
            entries.append(entry)
        return entries

    def text(self, value):
        type_ = value.type.strip_typedefs()
        if is_string(type_):
            try:
                data = value["_M_dataplus"]["_M_p"]
                return json.dumps(data.string(length=int(value["_M_string_length"])), ensure_ascii=False)
            except gdb.error:
                pass
        if is_vector(type_):
            impl = value["_M_impl"]
            return f"size {int(impl['_M_finish'] - impl['_M_start'])}"
        # A scalar needs no pretty-printer, and asking for none is quicker.
        text = value.format_string(raw=type_.code in SCALAR_CODES, max_elements=MOST_CELLS,
                                   repeat_threshold=MOST_CELLS)
        return text if len(text) <= 200 else text[:199] + "\u2026"

    def describe(self, symbol, frame, owner):
        variable = {"name": symbol.name, "type": source_style(str(symbol.type))}
        if symbol.name == CLOSURE:
            variable.update(name="this", type="lambda*")
        try:
            value = symbol.value(frame)
            if value.type.strip_typedefs().code in REFERENCE_CODES:
                self.reference(variable, value, f"{owner}/{symbol.name}@{symbol.line}")
            else:
                self.box(variable, value, f"{owner}/{symbol.name}@{symbol.line}")
        except gdb.error as error:
            variable.setdefault("address", None)
            variable["value"] = f"<{error}>"
        return variable

    def reference(self, entry, value, identity):
        """A reference has no box: its address is that of what it refers
        to, tied to it, unless the build's fill shows it not yet bound."""
        target = value.referenced_value()
        if FILLED and target.address is not None and int(target.address) == UNBOUND:
            # Not bound yet: it holds the fill, and leads nowhere.
            entry.update(address=None, value="?", initialised=False)
            return
        entry["address"] = hex_address(target.address)
        entry["refers_to"] = entry["address"]
        entry["value"] = self.text(target)
        if target.address is not None:
            self.ties.append((entry, identity, target, None))

    def unwritten(self, value, identity):
        """Whether the value still holds the pattern of an automatic variable
        that nothing has written; once written, a box stays written."""
        if not FILLED or identity is None or identity in self.written or value.address is None:
            return False
        size = value.type.sizeof
        data = bytes(gdb.selected_inferior().read_memory(value.address, size)) if size else b""
        if size and data == bytes([PATTERN_BYTE]) * size:
            return True
        self.written.add(identity)
        return False

    def box(self, entry, value, identity):
        """Fills ENTRY for a box holding VALUE: its address and value, and its
        cells, size or target. IDENTITY names the box across steps, None for
        the heap, which no pattern fills."""
        type_ = value.type.strip_typedefs()
        entry["address"] = hex_address(value.address)
        if value.address is not None:
            self.addresses.add(int(value.address))
            self.in_order.append(int(value.address))
        if type_.code == gdb.TYPE_CODE_PTR:
            entry["points_to"] = entry["value"] = hex_address(value)
            if self.unwritten(value, identity):
                entry["initialised"] = False
            elif int(value) and type_.target().strip_typedefs().code != gdb.TYPE_CODE_FUNC:
                self.ties.append((entry, identity or entry["address"], value.dereference(), None))
        elif is_vector(type_):
            impl = value["_M_impl"]
            start = impl["_M_start"]
            size = int(impl["_M_finish"] - start)
            entry["value"] = f"size {size}"
            entry["size"] = size
            entry["capacity"] = int(impl["_M_end_of_storage"] - start)
            entry["points_to"] = hex_address(start)
            if int(start):
                self.ties.append((entry, identity or entry["address"], start.dereference(), size))
        elif has_cells(type_):
            entry["cells"] = self.cells(value, type_, identity, entry)
            entry["value"] = "{" + ", ".join(cell["value"] for cell in entry["cells"]) + "}"
            if entry["cells"] and all(cell.get("initialised") is False for cell in entry["cells"]):
                entry["initialised"] = False
        else:
            entry["value"] = self.text(value)
            if is_string(type_):
                try:
                    entry["length"] = int(value["_M_string_length"])
                except gdb.error:
                    pass
            if self.unwritten(value, identity):
                entry["initialised"] = False

    def cells(self, value, type_, identity, entry):
        cells = []

        closure = is_closure(type_)
        if closure:
            entry["type"] = "lambda"

        def add(name, part, type_name):
            if closure:
                name = name[2:]  # a capture, by its variable's name
            cell = {"name": name, "type": source_style(type_name)}
            inner = None if identity is None else identity + "/" + name
            try:
                if part.type.strip_typedefs().code in REFERENCE_CODES:
                    self.reference(cell, part, inner)  # a member reference, or a capture by reference
                else:
                    self.box(cell, part, inner)
            except gdb.error as error:
                cell.setdefault("address", None)
                cell["value"] = f"<{error}>"
            cells.append(cell)

        if type_.code == gdb.TYPE_CODE_ARRAY:
            low, high = type_.range()
            count = high - low + 1
            for index in range(min(count, MOST_CELLS)):
                add(f"[{index}]", value[low + index], str(type_.target()))
            if count > MOST_CELLS:
                entry["cells_left_out"] = count - MOST_CELLS
            return cells
        for field in type_.fields():
            if field.artificial or not hasattr(field, "bitpos"):
                continue  # a vtable pointer, or a static member
            if field.is_base_class:
                cells.extend(self.cells(value.cast(field.type), field.type.strip_typedefs(), identity, entry))
            else:
                add(field.name or "", value[field], str(field.type))
        return cells

    def owner(self, address, innermost):
        """Which call's frame, or which heap block, holds ADDRESS now: a live
        frame, a heap block, a frame that has returned, or last, the red zone
        below the innermost frame."""
        def holder(calls, below=0):
            for function, call in calls:
                lowest, top = self.extents[(function, call)]
                if lowest - below <= address and (top is None or address < top):
                    return ("frame", function, call)
            return None

        if any(start <= address < start + size for start, size in self.static_extents):
            return ("static",)
        live = [(f["function"], f["call"]) for f in reversed(self.frames)]
        found = holder(live)
        if found:
            return found
        block = self.heap.block_of(address)
        if block is not None:
            return ("heap", block, self.heap.handed_out.get(block, 0))
        return holder(self.gone) or (holder(live[:1], RED_ZONE) if live and not self.windows else None)

    def tie(self, entry, holder, target, size=None, innermost=None):
        address = int(target.address)
        # What a pointer or reference leads to is judged when it comes to
        # hold that address, by the block live then: one that keeps it
        # after its block is freed dangles, even once malloc has handed the
        # address out again. A vector's buffer is always its live block.
        known = self.owners.get(holder)
        if size is not None or known is None or known[0] != address:
            known = self.owners[holder] = (address, self.owner(address, innermost))
        owner = known[1]
        if owner is not None and owner[0] == "static":
            return
        if owner is None:
            if size is not None:  # a vector's buffer, where no malloc was seen
                self.heap_block(address, target, size)
            return
        if owner[0] == "frame":
            function, call = owner[1:]
            if (function, call) not in self.live:
                entry["dangling"] = True
                entry["target_was"] = {"function": function, "call": call}
            elif "refers_to" in entry and address not in self.addresses:
                frame = next(f for f in self.frames if (f["function"], f["call"]) == (function, call))
                if all(t["address"] != hex_address(address) for t in frame["temporaries"]):
                    frame["temporaries"].append({"address": hex_address(address),
                                                 "type": source_style(str(target.type)), "value": self.text(target)})
                    self.addresses.add(address)
            return
        _, block, handed_out = owner
        if block not in self.heap.blocks or self.heap.handed_out.get(block, 0) != handed_out:
            entry["dangling"] = True
            entry["target_was"] = {"heap": hex_address(block)}
            if ("freed", block) not in self.blocks:
                type_name = source_style(str(target.type))
                count = self.heap.sizes.get((block, handed_out), 0) // max(target.type.sizeof, 1)
                self.blocks[("freed", block)] = {"address": hex_address(block),
                                                 "type": f"{type_name}[{count}]" if count > 1 else type_name,
                                                 "freed": True, "cells": []}
            now = self.heap.block_of(address)
            if now is not None and now in self.heap.blocks:
                # malloc has handed the address out again: what lies there now
                # is another block's, which is drawn if anything reaches it.
                entry["address_reused"] = {"heap": hex_address(now)}
            return
        start_type = target.type
        if size is None:
            size = self.heap.blocks[block] // max(start_type.sizeof, 1)
        self.heap_block(block, gdb.Value(block).cast(start_type.pointer()).dereference(), size)

    def heap_block(self, address, first, count):
        """A block of COUNT values of FIRST's type, from FIRST on."""
        if address in self.blocks or len(self.blocks) >= MOST_HEAP_BLOCKS:
            return
        type_name = source_style(str(first.type))
        block = {"address": hex_address(address), "type": type_name}
        if self.heap.handed_out.get(address, 0) > 1:
            block["handed_out"] = self.heap.handed_out[address]
        self.blocks[address] = block
        if self.heap.watching:
            self.drawn_blocks.setdefault((address, self.heap.handed_out.get(address, 0)), (first.type, count))
        try:
            if count == 1:
                self.box(block, first, None)
                block.setdefault("cells", [])
                block["address"] = hex_address(address)
            else:
                block["type"] = f"{type_name}[{count}]"
                block["cells"] = []
                for index in range(min(count, MOST_CELLS)):
                    cell = {"name": f"[{index}]", "type": type_name}
                    self.box(cell, (first.address + index).dereference(), None)
                    block["cells"].append(cell)
                if count > MOST_CELLS:
                    block["cells_left_out"] = count - MOST_CELLS
        except gdb.error as error:
            block["value"] = f"<{error}>"
            block.setdefault("cells", [])


def function_block(frame):
    block = frame.block()
    while block.function is None:
        block = block.superblock
    return block


def call_arguments(text, function):
    """What a line of source passes to a call of FUNCTION, as it writes
    it: ["number"] for "    Modifica(number);". None where the line has
    no one call of it closed on that line."""
    name = re.sub(r"<.*", "", function.split("(")[0]).split("::")[-1]
    calls = list(re.finditer(r"\b" + re.escape(name) + r"\s*\(", text))
    if len(calls) != 1:
        return None
    arguments, current, depth, at = [], "", 0, calls[0].end()
    while at < len(text):
        character = text[at]
        if character in "\"'":
            end = at + 1
            while end < len(text) and text[end] != character:
                end += 2 if text[end] == "\\" else 1
            current += text[at:end + 1]
            at = end + 1
            continue
        if character == ")" and depth == 0:
            return arguments + [current.strip()] if current.strip() or arguments else []
        if character == "," and depth == 0:
            arguments.append(current.strip())
            current = ""
        else:
            depth += (character in "([{") - (character in ")]}")
            current += character
        at += 1
    return None


def mark_arguments(drawn, found, lines):
    """Gives each argument of a call what its caller's line passes for it."""
    for caller, callee, frame in zip(drawn, drawn[1:], found[1:]):
        passed = call_arguments(lines[caller["line"] - 1], callee["function"])
        if passed is None:
            continue
        names = [symbol.name for symbol in function_block(frame)
                 if symbol.is_argument and symbol.name != "this"]
        for name, expression in zip(names, passed):
            for variable in callee["variables"]:
                if variable["name"] == name:
                    variable["passed"] = expression


def osabi():
    found = re.search(r'currently "([^"]+)"', gdb.execute("show osabi", to_string=True))
    return found.group(1) if found else None


def argument_registers(frame, abi):
    """The registers that brought the call's first arguments, as the
    calling convention puts them there, before the call's code reuses them."""
    names = ARGUMENT_REGISTERS.get(abi)
    if names is None or frame.architecture().name() != "i386:x86-64":
        return []
    if frame.function().type.target().strip_typedefs().code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return []  # the address for the result comes first
    found = []
    arguments = [symbol for symbol in function_block(frame) if symbol.is_argument]
    for name, symbol in zip(names, arguments):
        kind = symbol.type.strip_typedefs().code
        if kind not in REFERENCE_CODES + REGISTER_CODES:
            break
        held = frame.read_register(name)
        if kind in REFERENCE_CODES or kind == gdb.TYPE_CODE_PTR:
            value = format(int(held) & 0xFFFFFFFFFFFFFFFF, "#x")
        else:
            value = str(held.cast(symbol.type))
        found.append({"name": name, "argument": "this" if symbol.name == CLOSURE else symbol.name, "value": value})
    return found


# A jump of x86-64 code (jmp, jne, jle...) and its target, as gdb's
# disassembler writes it: "jle    0x401136 <main()+169>".
JUMP = re.compile(r"^j\w*\s+(0x[0-9a-f]+)\b")


def function_name(symbol):
    """A function's name as gdb names its frames: without its parameters."""
    name = symbol.name
    if name.endswith(" const"):
        name = name[:-len(" const")]
    if not name.endswith(")"):
        return name
    depth = 0
    for at in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[at], 0)
        if depth == 0:
            return name[:at]
    return name


# A loop's keyword, on a line of source.
LOOP_KEYWORD = re.compile(r"\b(for|while|do)\b")


def without_comment(text):
    """A line of source less its // comment, its strings and chars made empty."""
    return re.sub(r"//.*", "", re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text))


def block_end(lines, first):
    """The line of the brace that closes the block a loop's header at line
    FIRST opens, on that line or alone on the next: a break's code lies
    after the loop's jump back, but its line is the loop's. None where the
    header opens no block."""
    if not 0 < first <= len(lines) or not LOOP_KEYWORD.search(without_comment(lines[first - 1])):
        return None
    start = first
    if "{" not in without_comment(lines[first - 1]):
        if first < len(lines) and without_comment(lines[first]).strip().startswith("{"):
            start = first + 1
        else:
            return None
    depth, opened = 0, False
    for number in range(start, len(lines) + 1):
        for character in without_comment(lines[number - 1]):
            if character == "{":
                depth, opened = depth + 1, True
            elif character == "}":
                depth -= 1
                if opened and depth == 0:
                    return number
    return None


def loop_header(lines, first, coded):
    """The header of a loop whose code starts at line FIRST: that line, or,
    where it holds no for, while or do, the nearest line above it with no
    code that does (a while (true), a do, which no test starts)."""
    number = first
    while 0 < number <= len(lines):
        if LOOP_KEYWORD.search(without_comment(lines[number - 1])):
            return number
        number -= 1
        if number in coded:
            break
    return first


def exit_line(code, line_of, end, first, last):
    """The line a loop goes on to when it ends: that of the code after its
    jump back, past any code of its own lines (a jmp over a break's landing
    is followed), which for an inner loop at the end of an outer one's body
    is the outer one's header, where its step and test are."""
    index = {item["addr"]: number for number, item in enumerate(code)}
    at = index.get(end)
    for _ in range(len(code)):
        if at is None:
            return None
        instruction = code[at]
        line = line_of[instruction["addr"]]
        if line and not first <= line <= last:
            return line
        jump = re.match(r"^jmp\w*\s+(0x[0-9a-f]+)\b", instruction["asm"])
        at = index.get(int(jump.group(1), 16)) if jump else at + 1 if at + 1 < len(code) else None
    return None


def loops(source, lines):
    """The loops of the source's functions, from their code: each jump
    back to an address of the same function makes one, from that address
    to the jump, and holds the lines of that code (a for's header, with its
    test and its step, and its body's lines), and the rest of the block
    its header opens, to its closing brace."""
    symtab = gdb.newest_frame().find_sal().symtab
    architecture = gdb.newest_frame().architecture()
    found = []
    for block in (symtab.global_block(), symtab.static_block()):
        for symbol in block:
            if not symbol.is_function or symbol.line == 0 or symbol.symtab.fullname() != source:
                continue
            try:
                body = gdb.block_for_pc(int(symbol.value().address))
                while body is not None and body.function is None:
                    body = body.superblock
                code = architecture.disassemble(body.start, body.end - 1) if body is not None else []
            except gdb.error:
                continue  # a function gdb cannot place or read: its loops go unnamed
            line_of = {item["addr"]: gdb.find_pc_line(item["addr"]).line for item in code}
            coded = set(line_of.values())
            for instruction in code:
                jump = JUMP.match(instruction["asm"])
                target = int(jump.group(1), 16) if jump else None
                if target is None or not body.start <= target < instruction["addr"]:
                    continue
                end = instruction["addr"] + instruction["length"]
                held = {line for address, line in line_of.items() if target <= address < end}
                held.discard(0)
                if held:
                    first = loop_header(lines, min(held), coded)
                    last = max([max(held), block_end(lines, first) or 0])
                    loop = {"function": function_name(symbol), "lines": [first, last],
                            "after": exit_line(code, line_of, end, first, last)}
                    if loop not in found:
                        found.append(loop)
    return sorted(found, key=lambda loop: (loop["lines"][0], -loop["lines"][1]))


def line_starts(source):
    """Where each line of the source's functions starts, past the prologue."""
    symtab = gdb.newest_frame().find_sal().symtab
    starts = set()
    for block in (symtab.global_block(), symtab.static_block()):
        for symbol in block:
            if not symbol.is_function or symbol.line == 0 or symbol.symtab.fullname() != source:
                continue  # the compiler's own functions say they have no line
            if symbol.name.split("(")[0] in FUNCTIONS_STEPPED_OVER:
                continue
            # gdb knows where the prologue ends: a breakpoint on the function goes there.
            entry = gdb.Breakpoint(function=symbol.name, source=source, internal=True)
            first = min(location.address for location in entry.locations)
            entry.delete()
            function = gdb.block_for_pc(first)
            while function.function is None:
                function = function.superblock
            starts.add(first)
            starts.update(item.pc for item in symtab.linetable()
                          if item.line > 0 and first < item.pc < function.end)
    # A lambda's body is a function that no block lists by its name (gdb's
    # operator(), of a class inside its enclosing function): found by its
    # code in the line table, its prologue's end where a breakpoint on its
    # first line puts it inside its code, as gdb's `break LINE` would.
    table = sorted((item.pc, item.line) for item in symtab.linetable() if item.line > 0)
    covered = set()
    for pc, line in table:
        if pc in starts or pc in covered:
            continue
        block = gdb.block_for_pc(pc)
        while block is not None and block.function is None:
            block = block.superblock
        if block is None or block.start in covered or not block.function.name.startswith("operator()"):
            continue
        covered.add(block.start)
        if any(block.start <= start < block.end for start in starts):
            continue
        entry = gdb.Breakpoint(source=source, line=gdb.find_pc_line(block.start).line, internal=True)
        inside = [location.address for location in entry.locations if block.start < location.address < block.end]
        entry.delete()
        later = [address for address, _ in table if block.start < address < block.end]
        if not (inside or later):
            continue
        first = min(inside or later)
        starts.add(first)
        starts.update(address for address in later if address > first)
    return starts


_return_stops = {}


def return_stop(found, starts):
    """Stops where the innermost call returns to its caller in the source:
    the next line's start comes after the return itself, or a recursion's
    returns would be one step. One breakpoint for each place a call returns
    to, made the first time, and kept: only a return comes there."""
    if len(found) < 2:
        return
    caller = found[-1].older()
    if caller is None or caller != found[-2]:
        return  # called from library code (a comparison of std::sort's), which is not stepped
    address = caller.pc()
    if address not in _return_stops and address not in starts:
        _return_stops[address] = gdb.Breakpoint(f"*{address:#x}", internal=True)


def trace(run):
    run.start()
    if not running():
        raise RuntimeError("the program ended before main")
    source = gdb.newest_frame().find_sal().symtab.fullname()
    with open(source, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()
    memory = Memory(lines)
    starts = line_starts(source)
    found_loops = loops(source, lines)
    for address in sorted(starts):
        gdb.Breakpoint(f"*{address}", internal=True)
    abi = osabi()

    # A line can run for ever in one stop, which only the watchdog ends.
    deadline = time.monotonic() + MOST_SECONDS
    # A session of its own, so that its sleep ends with it, not minutes later.
    watchdog = subprocess.Popen(["sh", "-c", run.watchdog(MOST_SECONDS)], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    steps = []
    truncated = False
    before = []
    callee = None
    try:
        while running():
            if time.monotonic() > deadline:
                raise OutOfTime()
            if run.ended_by:
                break
            frame = gdb.newest_frame()
            found = source_frames(source) if frame.pc() in starts or frame.pc() in _return_stops else []
            same = before and found and found[-1] == before[-1] and \
                frame.find_sal().line == steps[-1]["line"]
            if found and not same:
                returned = callee if frame.pc() not in starts and len(found) < len(before) else None
                shown = memory.snapshot(found, returned, frame.pc() not in starts)
                drawn = shown["frames"]
                mark_arguments(drawn, found, lines)
                if len(found) > 1 and found[-1] not in before:
                    drawn[-1]["registers"] = argument_registers(found[-1], abi)
                steps.append({"line": frame.find_sal().line, **shown, "printed": run.printed()})
                if frame.pc() not in starts:
                    steps[-1]["returned"] = True
                return_stop(found, starts)
                before = found
                function = found[-1].function()
                callee = (drawn[-1]["function"], function.type.target() if function is not None else None)
                if len(steps) == MOST_STEPS:
                    truncated = f"after {MOST_STEPS} step{'s' * (MOST_STEPS != 1)}"
                    break
            gdb.execute("continue", to_string=True)
    except OutOfTime:
        truncated = f"after {MOST_SECONDS} second{'s' * (MOST_SECONDS != 1)}"
    except gdb.error:
        # The watchdog ended gdbserver, and gdb lost the program with it.
        if time.monotonic() <= deadline:
            raise
        truncated = f"after {MOST_SECONDS} second{'s' * (MOST_SECONDS != 1)}"
    finally:
        try:
            os.killpg(watchdog.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it has done its work and ended
        watchdog.wait()

    if (truncated or run.ended_by) and running():
        gdb.execute("kill", to_string=True)
    exit_status = exit_signal = None
    if not truncated and not running():
        exit_code = gdb.convenience_variable("_exitcode")
        exit_status = int(exit_code) if exit_code is not None else None
        signal_number = gdb.convenience_variable("_exitsignal")
        if signal_number is not None:
            exit_signal = signal.Signals(int(signal_number)).name
    if run.ended_by:
        exit_signal = run.ended_by
    return {"source": {"file": os.environ["STEPS_SOURCE_NAME"], "lines": lines},
            "drawn_from": run.drawn_from, "steps": steps, "loops": found_loops, "truncated": truncated,
            "filled": FILLED, "heap_watched": memory.heap.watching,
            "exit_status": exit_status, "exit_signal": exit_signal}


def main():
    for setting in ("confirm off", "pagination off"):
        gdb.execute("set " + setting)
    input_path = os.environ.get("STEPS_INPUT")
    if os.environ.get("STEPS_WINE"):
        run = WineRun(os.environ["STEPS_OUTPUT"], input_path, json.loads(os.environ["STEPS_WINE"]),
                      os.environ["STEPS_GDBSERVER"])
    else:
        run = LinuxRun(os.environ["STEPS_OUTPUT"], input_path)
    try:
        result = trace(run)
    finally:
        if running():
            gdb.execute("kill", to_string=True)
        run.close()
    with open(os.environ["STEPS_TRACE"], "w", encoding="utf-8") as file:
        # In one piece and compact: json.dump, and an indent, take Python's
        # slow encoder, which for a long run takes as long as its steps.
        file.write(json.dumps(result, ensure_ascii=False, separators=(",", ":")))
        file.write("\n")


try:
    main()
except Exception as error:  # gdb -batch would go on and exit 0
    gdb.write(f"trace.py: {error}\n", gdb.STDERR)
    if running():
        gdb.execute("kill", to_string=True)
    os._exit(1)
