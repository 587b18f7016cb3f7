#!/usr/bin/env bash
# The test cases that need bash and POSIX tools: strace, a full device, a
# closed, endless or silent standard input, a broken pipe, exec -a. Those
# that only start the program are in cases.cmake and need nothing but CMake.
# Each runs the program once, from outside, under one condition, and all
# that a caller can see of it is checked: the exit status, standard output
# and standard error byte for byte, and its working directory, which starts
# empty and must stay empty.
#
# A case is a condition (unaffected.NAME) or a function named case_NAME;
# CTest asks this script for the names, so either is all it takes to add one.
# In a case, "${run[@]}" is the program, $out and $err are the files its
# standard output and error go to, and $status keeps its exit status. A case
# sets want_status, want_stdout and want_stderr where what it expects differs
# from a successful run: status 0, the lines of expected-stdout.txt, which
# are in ${lines[@]}, each ended by $nl, and nothing on stderr. What the run
# left is judged by compare.cmake, as for the cases of cases.cmake; a trace
# (traced_run) is compared by harness.sh.
#
# Usage: cases.sh --list | CASE posix|windows CMAKE COMMAND...
#   (see harness.sh)

# shellcheck disable=SC2317  # the cases are called by name
# shellcheck source=tests/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# --- conditions that must change nothing ---------------------------------------
# unaffected.NAME starts the program, "$@", under one condition; the harness
# sets its standard streams. Each is two cases: unaffected.NAME writes to a
# file and must succeed as always, and unaffected.NAME.write-fails writes to a
# full device and must fail as always, with the same status and report.
# needs[NAME] lists what the condition needs beyond bash (need_* in harness.sh).

# The program started under another name by exec: unlike a copy under
# another name (unaffected.program-name in cases.cmake), only argv[0] differs.
unaffected.argv0() { exec -a other-name "$@"; }

unaffected.stdin-closed() { "$@" <&-; }

# A program that read its input would never finish on these two.
needs[stdin-endless]=timeout
unaffected.stdin-endless() { timeout 60 "$@" </dev/zero; }

needs[stdin-silent]="timeout silent_input"
unaffected.stdin-silent() { timeout 60 "$@" <"$silent"; }

# A terminal on standard input, as in a console window, that no one types
# into: a program that waited for a key there would wait until the limit.
needs[stdin-terminal]="timeout script silent_input"
unaffected.stdin-terminal() {
    # script gives the program a terminal for all three streams, so its own
    # output and error are handed through as descriptors 3 and 4; script's
    # own words, the terminal's echo among them, go nowhere.
    local command
    printf -v command '%q ' "$@"
    SHELL=$BASH timeout 10 script -qec "exec $command>&3 2>&4" /dev/null \
        3>&1 4>&2 <"$silent" >/dev/null 2>&1
}

# --- how the program writes ---------------------------------------------------

case_output.flushed-per-line() {
    # Each line must leave the program in a write call of its own, in order,
    # while standard output is a pipe: a reader gets each line before the
    # next exists.
    traced_run 0
    local line
    for line in "${lines[@]}"; do
        expect_write stdout "$line$nl"
    done
}

# --- output that cannot be written --------------------------------------------

case_write-failure.full-device() {
    write_to_full_device "${run[@]}"
}

case_write-failure.closed-stdout() {
    "${run[@]}" </dev/null >&- 2>"$err" || status=$?
    expect_write_failure "Bad file descriptor"
}

# One line's write fails while any before it succeeded: a failure on the
# last line must be caught as surely as one on the first.
write_fails_on_line() { # 1|2
    traced_run "$1"
    want_status=1
    want_stderr="$write_error: No space left on device${nl}"
    if (($1 == 1)); then
        # A stream that has failed writes nothing more: the second line is
        # never attempted.
        want_stdout=""
        expect_write stdout "${lines[0]}${nl}" failed
    else
        want_stdout="${lines[0]}${nl}"
        expect_write stdout "${lines[0]}${nl}"
        expect_write stdout "${lines[1]}${nl}" failed
    fi
    # The report leaves in one piece.
    expect_write stderr "$want_stderr"
}

case_write-failure.first-line-only() {
    write_fails_on_line 1
}

case_write-failure.second-line-only() {
    write_fails_on_line 2
}

# The report holds the reason whole, even the C library's longest: that of
# EILSEQ, as strace names it.
case_write-failure.long-reason() {
    [[ $platform == posix ]] ||
        skip_platform "under Wine a failed write reaches the program with one of a few short reasons, never a long one"
    need_strace
    # shellcheck disable=SC2094  # -P names the file to watch; strace neither reads nor writes it
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/strace" -e trace=write -e signal=none \
        -e inject=write:error=EILSEQ:when=1 -P "$out" "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    local reason
    reason=$(sed -nE 's/.* = -1 EILSEQ \((.*)\) \(INJECTED\)$/\1/p' "$work/strace")
    if ((${#reason} < 40)); then
        echo "FAIL: strace gave the reason \"$reason\", not one long enough to test"
        exit 1
    fi
    want_status=1
    want_stdout=""
    want_stderr="$write_error: $reason${nl}"
}

# Some file systems (NFS, FUSE) take every write and report a full quota or
# an I/O error only when the file is closed: that is a failed output too.
case_write-failure.close-fails() {
    [[ $platform == posix ]] ||
        skip_platform "under Wine a failure injected into close does not reach the program: Wine's own close swallows it"
    need_strace
    # -P keeps the failure to the output file's close.
    # shellcheck disable=SC2094  # -P names the file to watch; strace neither reads nor writes it
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=close \
        -e inject=close:error=EDQUOT -P "$out" "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Disk quota exceeded${nl}"
}

# A C library may fail a write and leave errno 0; the report then gives no
# reason rather than "Success". None here does (a write that writes nothing
# is retried for ever), so gdb clears errno as the failed program closes
# its output.
case_write-failure.no-reason() {
    [[ $platform == posix ]] || skip_platform "errno is cleared by the host's gdb, which does not debug a Windows program under Wine"
    need_gdb
    need_full_device
    ASAN_OPTIONS=detect_leaks=0 gdb -q -batch -nx -ex "break CloseOutput" \
        -ex "run </dev/null >/dev/full 2>$err" -ex "set var *(int*)__errno_location() = 0" \
        -ex continue -ex "quit \$_exitcode" --args "${run[@]}" >"$work/gdb.log" 2>&1 </dev/null ||
        status=$?
    want_status=1
    want_stderr="$write_error${nl}"
    stdout_captured=no
}

case_write-failure.broken-pipe() {
    need_env_signal_options
    open_broken_pipe
    env --default-signal=PIPE "${run[@]}" </dev/null >&9 2>"$err" || status=$?
    stdout_captured=no
    if [[ $platform == posix ]]; then
        # SIGPIPE at its default ends the program, as it ends any standard tool.
        want_status=$((128 + 13))
        want_stderr=""
    else
        # No signal there: the write fails. This is the reason that Wine's
        # C runtime gives; Windows itself has not been tried.
        expect_write_failure "Invalid argument"
    fi
}

case_write-failure.broken-pipe-sigpipe-ignored() {
    [[ $platform == posix ]] ||
        skip_platform "it has no SIGPIPE to ignore; write-failure.broken-pipe covers the broken pipe there"
    need_env_signal_options
    open_broken_pipe
    env --ignore-signal=PIPE "${run[@]}" </dev/null >&9 2>"$err" || status=$?
    expect_write_failure "Broken pipe"
}

run_case "$@"
