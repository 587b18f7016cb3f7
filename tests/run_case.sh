#!/usr/bin/env bash
# Runs the program once under one named condition and checks all that a
# caller can see of it: the exit status, standard output byte for byte and
# standard error byte for byte (empty unless the case says otherwise).
#
# Usage: run_case.sh --list
#        run_case.sh CASE posix|windows COMMAND...
#   --list   prints the names of the cases, one a line
#   CASE     one of those names
#   posix    the program's platform ends a line with LF and has SIGPIPE
#   windows  it ends a text-mode line with CR LF and has no SIGPIPE
#   COMMAND  the program, behind its emulator if it has one
#
# Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
#
# A case is a function named case_NAME. It runs the program with "${run[@]}",
# keeps its exit status in $status, and sets want_* where the expected
# outcome differs from a successful run. Defining the function is all it
# takes to add a case: CTest asks --list for the names.

# shellcheck disable=SC2317  # the cases and the clean-up are called by name
set -euo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}

# Opens descriptor 9 on a pipe whose reader has already gone, so that the
# program's first write meets a broken pipe every time.
open_broken_pipe() {
    mkfifo "$work/gone.fifo"
    exec 8<>"$work/gone.fifo" # read-write, so neither open blocks
    exec 9>"$work/gone.fifo"
    exec 8<&-
}

# Runs the program under strace, with standard output on a pipe whose reader
# copies it to $out, and records each write call on standard output and
# standard error in $work/trace, one a line, as `write(stdout, "1\n", 2) = 2`.
# $1 is the number of the write call on those two streams to fail with
# ENOSPC, or 0 for none: the one way to make a later write fail while the
# earlier ones succeed.
traced_run() {
    command -v strace >/dev/null || skip "strace is not installed"
    local probe
    probe=$(strace -o /dev/null true 2>&1) || skip "strace cannot trace here: $probe"

    local fifo=$work/stdout.fifo
    local inject=()
    if (($1)); then
        inject=(-e "inject=write:error=ENOSPC:when=$1")
    fi
    mkfifo "$fifo"
    cat "$fifo" >"$out" &
    local reader=$!
    # -f follows an emulator's threads and processes. -P keeps to the files
    # of the two streams: a sanitizer runtime writes to pipes of its own and
    # an emulator to files of its own, and neither may take the injected
    # failure. LeakSanitizer refuses to run under a tracer; leaks are not
    # what these cases look at.
    # shellcheck disable=SC2094  # -P names the files to watch; strace reads neither
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -s 1000 -e trace=write,writev -e signal=none \
        -P "$fifo" -P "$err" "${inject[@]}" -o "$work/strace" \
        "${run[@]}" </dev/null >"$fifo" 2>"$err" || status=$?
    wait "$reader"
    # Each descriptor by the stream it is, whatever its number (an emulator
    # has descriptors of its own for them), and without the process id.
    sed -nE \
        -e 's/^[0-9]+ +//' \
        -e 's/^(writev?)\([0-9]+<[^>]*\/stdout\.fifo>/\1(stdout/' \
        -e 's/^(writev?)\([0-9]+<[^>]*\/stderr>/\1(stderr/' \
        -e 's/\) += /) = /' \
        -e '/^writev?\(std(out|err),/p' \
        "$work/strace" >"$work/trace"
    traced=yes
}

# Adds to the expected trace one write call: STREAM BYTES [failed], where
# failed is the injected failure.
expect_write() {
    local shown=${2//$'\r'/\\r}
    shown=${shown//$'\n'/\\n}
    local result=${#2}
    if [[ ${3-} == failed ]]; then
        result="-1 ENOSPC (No space left on device) (INJECTED)"
    fi
    want_trace+="write($1, \"$shown\", ${#2}) = $result"$'\n'
}

# --- what the program writes -------------------------------------------------

case_output.to-file() {
    "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
}

case_output.to-pipe() {
    # As when another program reads the output. With pipefail the status is
    # the program's, since cat succeeds.
    "${run[@]}" </dev/null 2>"$err" | cat >"$out" || status=$?
}

case_output.flushed-per-line() {
    # Each line must leave the program in a write call of its own, in order,
    # while standard output is a pipe: a reader gets 1 before 3 exists.
    traced_run 0
    expect_write stdout "1${nl}"
    expect_write stdout "3${nl}"
}

# --- what must change nothing -------------------------------------------------

case_unaffected.arguments() {
    "${run[@]}" --help -v 5 '' 'two words' </dev/null >"$out" 2>"$err" || status=$?
}

case_unaffected.empty-environment() {
    # An emulator's command sets the few variables it needs itself.
    env -i "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
}

case_unaffected.extra-environment() {
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 POSIXLY_CORRECT=1 \
        TERM=dumb COLUMNS=1 NUMBER=5 MODIFICA=0 \
        "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
}

case_unaffected.stdin-with-data() {
    "${run[@]}" <<<'41' >"$out" 2>"$err" || status=$?
}

case_unaffected.stdin-closed() {
    "${run[@]}" <&- >"$out" 2>"$err" || status=$?
}

case_unaffected.stdin-endless() {
    # A program that read its input would never finish here.
    timeout 60 "${run[@]}" </dev/zero >"$out" 2>"$err" || status=$?
}

case_unaffected.stdin-silent() {
    # Open, and never written to nor closed by its writer: a program that
    # waited on its input would never finish here.
    exec {silent}< <(exec sleep 600)
    helpers+=("$!")
    timeout 60 "${run[@]}" <&"$silent" >"$out" 2>"$err" || status=$?
}

# --- output that cannot be written --------------------------------------------

case_write-failure.full-device() {
    [[ -c /dev/full ]] || skip "this system has no /dev/full"
    "${run[@]}" </dev/null >/dev/full 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: No space left on device${nl}"
    stdout_captured=no
}

case_write-failure.closed-stdout() {
    "${run[@]}" </dev/null >&- 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Bad file descriptor${nl}"
    stdout_captured=no
}

# Exactly one line's write fails, the other's is left to succeed: a failure
# on the last line must be caught as surely as one on the first.
write_fails_on_line() { # 1|2
    traced_run "$1"
    want_status=1
    want_stderr="$write_error: No space left on device${nl}"
    if (($1 == 1)); then
        # A stream that has failed writes nothing more.
        want_stdout=""
        expect_write stdout "1${nl}" failed
    else
        want_stdout="1${nl}"
        expect_write stdout "1${nl}"
        expect_write stdout "3${nl}" failed
    fi
    # The diagnostic leaves in one piece.
    expect_write stderr "$want_stderr"
}

case_write-failure.first-line-only() {
    write_fails_on_line 1
}

case_write-failure.second-line-only() {
    write_fails_on_line 2
}

case_write-failure.broken-pipe() {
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
        want_status=1
        want_stderr="$write_error: Invalid argument${nl}"
    fi
}

case_write-failure.broken-pipe-sigpipe-ignored() {
    [[ $platform == posix ]] ||
        skip "$platform has no SIGPIPE to ignore; write-failure.broken-pipe covers the broken pipe there"
    open_broken_pipe
    env --ignore-signal=PIPE "${run[@]}" </dev/null >&9 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Broken pipe${nl}"
    stdout_captured=no
}

# --- running one case ----------------------------------------------------------

if [[ ${1-} == --list ]]; then
    declare -F | sed -n 's/^declare -f case_//p'
    exit 0
fi
if (($# < 3)); then
    echo "usage: run_case.sh --list | run_case.sh CASE posix|windows COMMAND..." >&2
    exit 2
fi

case_name=$1
platform=$2
shift 2
run=("$@")

if ! declare -F "case_$case_name" >/dev/null; then
    echo "unknown case: $case_name" >&2
    exit 2
fi
case $platform in
posix) nl=$'\n' ;;
windows) nl=$'\r\n' ;;
*)
    echo "unknown platform: $platform" >&2
    exit 2
    ;;
esac

work=$(mktemp -d)
helpers=()
cleanup() {
    if ((${#helpers[@]})); then
        kill "${helpers[@]}" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

out=$work/stdout
err=$work/stderr

# What a successful run shows; the failure cases override it.
want_status=0
want_stdout="1${nl}3${nl}"
want_stderr=""
stdout_captured=yes
write_error="modifica: cannot write to standard output"
# Set by traced_run; what its trace must then hold is built by expect_write.
traced=no
want_trace=""

status=0
"case_$case_name"

failed=0

# Compares what was captured with what it should hold, byte for byte, and
# shows both with SHOW (od -An -c, so that line ends and spaces are seen,
# unless given).
compare() { # WHAT FILE EXPECTED [SHOW...]
    local what=$1 file=$2 expected=$3
    shift 3
    local show=("$@")
    if ((${#show[@]} == 0)); then
        show=(od -An -c)
    fi
    printf '%s' "$expected" >"$work/expected"
    if ! cmp -s "$work/expected" "$file"; then
        echo "FAIL: $what differs"
        echo "expected:"
        "${show[@]}" "$work/expected"
        echo "got:"
        "${show[@]}" "$file"
        failed=1
    fi
}

if [[ $status != "$want_status" ]]; then
    echo "FAIL: exit status $status, expected $want_status"
    if [[ $status == 124 ]]; then
        echo "(124: stopped by timeout; the program was waiting)"
    fi
    failed=1
fi
compare "standard error" "$err" "$want_stderr"
if [[ $stdout_captured == yes ]]; then
    compare "standard output" "$out" "$want_stdout"
fi
if [[ $traced == yes ]]; then
    # One call a line, as strace shows it, so it is shown as text.
    compare "the trace of write calls on standard output and standard error" \
        "$work/trace" "$want_trace" cat
fi
exit "$failed"
