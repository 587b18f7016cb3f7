#!/usr/bin/env bash
# Checks that once the program has closed standard output, nothing touches
# it again, not even the flush of the standard streams at exit: a stdio call
# on a closed stream is undefined behaviour, even where it happens to be
# harmless. The program is built with GNU's C++ library and with LLVM's, run
# under gdb on both paths (success, and standard output on a full device),
# and every stdio call given stdout, and every write to its file descriptor,
# after the fclose(stdout) that the program makes, is reported.
#
# The same runs check that each line reaches standard output (a file, so
# the C library buffers it as it buffers a pipe) before the program goes on:
# when Modifica starts, the file must hold the first line, and when
# CloseOutput starts, both. A line left in the buffer would arrive only with
# the close, late for a reader that waits for it.
#
# On success the program must close standard output; after a failed write
# it may leave it open (the C library's exit then flushes an open stream,
# which is sound), but if it closes it there too, the same rule holds. A
# third run makes the close itself fail (gdb has the close system call of
# descriptor 1 return EIO): the program must then report it, with status 1,
# and touch the stream no more, neither with a second close nor through
# std::cerr, which is tied to std::cout.
#
# The Windows build takes its own branch to the close, which neither gdb
# nor strace can fail under Wine (Wine's close swallows what they inject).
# So the .exe is linked with a stand-in for fclose (ld's --wrap) that closes
# the file's Windows handle first and then lets the C runtime's own fclose
# run, which then fails as a close that Windows refuses does: the program
# must report it, with status 1, both lines already in the file.
#
# Usage: check_closed_stdout.sh WORK_DIR [--windows]   (run from the
# project's root; --windows runs only the check of the Windows build)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
only_windows=${2-}

# x86-64: the first arguments are in rdi, rsi, rdx, rcx.
cat >"$work/watch.py" <<'PY'
import gdb

# Each function that takes a stream or a file descriptor, and where it is.
USES = {"fflush": "$rdi", "fflush_unlocked": "$rdi", "fclose": "$rdi",
        "fwrite": "$rcx", "fwrite_unlocked": "$rcx", "fputs": "$rsi",
        "fputc": "$rsi", "putc": "$rsi", "fputc_unlocked": "$rsi",
        "putc_unlocked": "$rsi", "fputwc": "$rsi", "putwc": "$rsi",
        "fputws": "$rsi", "fprintf": "$rdi", "vfprintf": "$rdi",
        "setvbuf": "$rdi", "fileno": "$rdi", "ferror": "$rdi"}
closed = None  # the stdout that fclose was given, once that has returned
closing = False  # within that fclose


def argument(register):
    return int(gdb.parse_and_eval(f"(unsigned long){register}"))


def standard_output():
    return int(gdb.parse_and_eval("*(unsigned long*)&stdout"))


class Closed(gdb.FinishBreakpoint):
    def __init__(self, stream):
        super().__init__(gdb.newest_frame(), internal=True)
        self.stream = stream

    def stop(self):
        global closed
        closed = self.stream
        print(f"CLOSED standard output, fclose returned {int(self.return_value)}")
        return False


class Use(gdb.Breakpoint):
    def __init__(self, function, register):
        super().__init__(function, internal=True)
        self.function, self.register = function, register

    def stop(self):
        stream = argument(self.register)
        if closed is not None and stream == closed:
            print(f"TOUCHED: {self.function} was given the closed standard output")
            gdb.execute("backtrace 4")
        elif closed is None and self.function == "fclose" and stream == standard_output():
            global closing
            closing = True
            for watched in gdb.breakpoints():
                if watched.pending:
                    print(f"UNWATCHED: {watched.location} is not found in the program")
            Closed(stream)
        return False


class Write(gdb.Breakpoint):
    def stop(self):
        if closed is not None and argument("$rdi") == 1:
            print("TOUCHED: write to file descriptor 1 after standard output was closed")
            gdb.execute("backtrace 4")
        return False


# The close system call, at its entry and at its return: within the
# program's fclose(stdout), descriptor 1's close is made to report EIO,
# as a file system that fails only then (NFS, a quota) does. The descriptor
# is closed all the same, as Linux closes it whatever close returns.
ENOSYS = 38  # what rax holds at a system call's entry, on x86-64
close_fd = None


def close_stop():
    global close_fd
    if argument("$rax") == (-ENOSYS) % 2**64:
        close_fd = argument("$rdi")
    elif closing and closed is None and close_fd == 1:
        print("FAILED the close of descriptor 1, with EIO")
        gdb.execute("set var $rax = -5")


def fail_the_close():
    gdb.execute("catch syscall close")
    gdb.breakpoints()[-1].commands = "silent\npython close_stop()\ncontinue"


class Reached(gdb.Breakpoint):
    """Where the output file must hold the first COUNT lines already."""

    def __init__(self, function, count, path, lines):
        super().__init__(function, internal=True)
        self.function, self.path = function, path
        self.want = "".join(line + "\n" for line in lines[:count])

    def stop(self):
        with open(self.path, encoding="utf-8", newline="") as output:
            held = output.read()
        if held == self.want:
            print(f"HELD when {self.function} starts: {held!r}")
        else:
            print(f"LATE: when {self.function} starts, standard output holds {held!r},"
                  f" not {self.want!r}")
        return False


def watch_lines(path, expected):
    """Checks that the lines of EXPECTED have reached PATH when due."""
    with open(expected, encoding="utf-8") as lines:
        lines = lines.read().splitlines()
    Reached("Modifica", 1, path, lines)
    Reached("CloseOutput", len(lines), path, lines)


def exited(event):
    print(f"EXITED with status {getattr(event, 'exit_code', 'unknown')}")


gdb.execute("set breakpoint pending on")
for name, register in USES.items():
    Use(name, register)
Write("write", internal=True)
gdb.events.exited.connect(exited)
PY

failed=0
report="modifica: cannot write to standard output: Input/output error"
# NAME WHERE STATUS [fail-close]: runs WORK/NAME under gdb with standard
# output on WHERE; the program must end with STATUS. On success the lines
# are watched too. With fail-close, the close of standard output fails, and
# the program must report it.
watch() {
    local log=$work/$1.${2##*/}${4:+.$4}.log fail=() lines=()
    if [[ ${4-} == fail-close ]]; then
        fail=(-ex "python fail_the_close()")
    fi
    if (($3 == 0)); then
        lines=(-ex "python watch_lines('$2', 'tests/expected-stdout.txt')")
    fi
    # Quoted for the shell that gdb's run starts: the path may hold spaces.
    local quoted="'${2//\'/\'\\\'\'}'"
    gdb -q -batch -nx -x "$work/watch.py" "${fail[@]}" "${lines[@]}" -ex "run >$quoted" --args "$work/$1" \
        >"$log" 2>&1 </dev/null || true
    local shown="$1, standard output on $2${4:+, its close failing}"
    if ! grep -q "^EXITED with status $3\$" "$log"; then
        cat "$log"
        echo "FAIL: $shown: the program did not end with status $3 under gdb"
        failed=1
    elif grep -q '^UNWATCHED' "$log"; then
        grep '^UNWATCHED' "$log"
        echo "FAIL: $shown: not every use of standard output could be watched"
        failed=1
    elif grep -q '^LATE' "$log"; then
        grep '^LATE' "$log"
        echo "FAIL: $shown: a line did not reach standard output before the program went on"
        failed=1
    elif (($3 == 0)) && (($(grep -c '^HELD' "$log") != 2)); then
        cat "$log"
        echo "FAIL: $shown: the program never reached Modifica and CloseOutput"
        failed=1
    elif grep -q '^TOUCHED' "$log"; then
        grep -A4 '^TOUCHED' "$log"
        echo "FAIL: $shown: standard output is used after it was closed"
        failed=1
    elif [[ -n ${fail[*]} ]] && ! grep -q '^FAILED the close' "$log"; then
        cat "$log"
        echo "FAIL: $shown: the close of descriptor 1 could not be made to fail"
        failed=1
    elif [[ -n ${fail[*]} ]] && ! grep -qx "$report" "$log"; then
        cat "$log"
        echo "FAIL: $shown: the program did not report \"$report\""
        failed=1
    elif grep -q '^CLOSED' "$log"; then
        echo "$shown: ${lines[*]:+each line there before the program went on; }closed, and nothing touches it after"
    elif (($3 == 0)); then
        cat "$log"
        echo "FAIL: $shown: the program succeeded but never reached fclose(stdout)"
        failed=1
    else
        echo "$shown: left open after the failed write, so there is no close to check"
    fi
}

check() { # NAME COMPILER...
    local name=$1
    shift
    "$@" -std=c++17 -g -o "$work/$name" src/modifica.cpp
    watch "$name" "$work/$name.stdout" 0
    watch "$name" /dev/full 1
    watch "$name" "$work/$name.stdout" 1 fail-close
}
# The Windows build, its close of standard output failing under Wine.
check_windows() {
    cat >"$work/failing_close.cpp" <<'CPP'
#include <cstdio>
#include <io.h>
#include <windows.h>

extern "C" int __real_fclose(FILE* stream);

extern "C" int __wrap_fclose(FILE* stream)
{
    if (stream == stdout) {
        CloseHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    }
    return __real_fclose(stream);
}
CPP
    x86_64-w64-mingw32-g++ -std=c++17 -O2 -static -Wl,--wrap=fclose \
        -o "$work/modifica.exe" src/modifica.cpp "$work/failing_close.cpp"
    local wine wineserver status=0
    wine=$(PATH=$PATH:/usr/lib/wine command -v wine64 || PATH=$PATH:/usr/lib/wine command -v wine)
    wineserver=$(PATH=$PATH:/usr/lib/wine command -v wineserver64 || PATH=$PATH:/usr/lib/wine command -v wineserver)
    export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
    # The first run makes the prefix, which prints its own notes; the
    # services it starts must have ended before the program runs.
    "$wine" cmd /c exit >/dev/null 2>&1 || true
    "$wineserver" -w || true
    "$wine" "$work/modifica.exe" >"$work/windows.stdout" 2>"$work/windows.all-stderr" </dev/null || status=$?
    "$wineserver" -k || true
    # Wine's own notes ("wine: ...") are not the program's.
    grep '^wine: ' "$work/windows.all-stderr" || true
    grep -v '^wine: ' "$work/windows.all-stderr" >"$work/windows.stderr" || true
    local shown="modifica.exe under Wine, the close of standard output failing"
    local lines want_report="modifica: cannot write to standard output: Bad file descriptor"$'\r'
    lines=$(sed 's/$/\r/' tests/expected-stdout.txt)
    if ((status != 1)); then
        echo "FAIL: $shown: the program ended with status $status, not 1: the Windows branch of CloseOutput does not report a failed close"
        failed=1
    elif [[ $(<"$work/windows.stderr") != "$want_report" ]]; then
        cat -A "$work/windows.stderr"
        echo "FAIL: $shown: the program did not report \"${want_report%$'\r'}\" in one line"
        failed=1
    elif [[ $(<"$work/windows.stdout") != "$lines" ]]; then
        cat -A "$work/windows.stdout"
        echo "FAIL: $shown: the lines did not reach standard output before its close"
        failed=1
    else
        echo "$shown: each line there, the failed close reported, with status 1"
    fi
}

if [[ $only_windows != --windows ]]; then
    check libstdc++ g++
    check libc++ clang++ -stdlib=libc++
fi
check_windows
exit "$failed"
