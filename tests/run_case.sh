#!/usr/bin/env bash
# Runs the program once under one named condition and checks all that a
# caller can see of it: the exit status, standard output byte for byte and
# standard error byte for byte (empty unless the case says otherwise).
#
# Usage: run_case.sh CASE posix|windows COMMAND...
#   CASE     one of the names in the table below
#   posix    the program's platform ends a line with LF and has SIGPIPE
#   windows  it ends a text-mode line with CR LF and has no SIGPIPE
#   COMMAND  the program, behind its emulator if it has one
#
# Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
set -euo pipefail

case_name=$1
platform=$2
shift 2
run=("$@")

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

skip() {
    echo "skipped: $*"
    exit 77
}

# Opens a pipe whose reader has already gone, on the descriptor named by $1,
# so that the program's first write meets a broken pipe every time.
open_broken_pipe() {
    local -n fd=$1
    local reader
    mkfifo "$work/fifo"
    exec {reader}<>"$work/fifo" # read-write, so neither open blocks
    exec {fd}>"$work/fifo"
    exec {reader}<&-
}

# What a successful run shows; the failure cases override it.
want_status=0
want_stdout="1${nl}3${nl}"
want_stderr=""
stdout_captured=yes
write_error="modifica: cannot write to standard output"

status=0
failed=0
case $case_name in

# --- what the program writes -------------------------------------------------
output.to-file)
    "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    ;;
output.to-pipe)
    # As when another program reads the output. With pipefail the status is
    # the program's, since cat succeeds.
    "${run[@]}" </dev/null 2>"$err" | cat >"$out" || status=$?
    ;;
output.flushed-per-line)
    # Each line must leave the program in a write call of its own, in order,
    # while standard output is a pipe: a reader gets 1 before 3 exists.
    if ((${#run[@]} > 1)); then
        skip "write calls are traced only on a native build; this one runs under: ${run[*]:0:${#run[@]}-1}"
    fi
    command -v strace >/dev/null || skip "strace is not installed"
    strace_error=$(strace -o /dev/null true 2>&1) ||
        skip "strace cannot trace here: $strace_error"
    # LeakSanitizer refuses to run under a tracer; leaks are not what this
    # case looks at.
    ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=write,writev -e signal=none \
        -o "$work/trace" "${run[@]}" </dev/null 2>"$err" | cat >"$out" || status=$?
    want_trace='write(1, "1\n", 2) = 2
write(1, "3\n", 2) = 2'
    # Only the standard streams: a sanitizer runtime writes to pipes of its own.
    trace=$(grep -E '^writev?\([12],' "$work/trace" | sed -E 's/ +/ /g' || true)
    if [[ $trace != "$want_trace" ]]; then
        echo "FAIL: the program's write calls were not one per line, in order"
        printf 'expected:\n%s\ngot:\n%s\n' "$want_trace" "$trace"
        failed=1
    fi
    ;;

# --- what must change nothing -------------------------------------------------
unaffected.arguments)
    "${run[@]}" --help -v 5 '' 'two words' </dev/null >"$out" 2>"$err" || status=$?
    ;;
unaffected.empty-environment)
    # An emulator's command sets the few variables it needs itself.
    env -i "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    ;;
unaffected.extra-environment)
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 POSIXLY_CORRECT=1 \
        TERM=dumb COLUMNS=1 NUMBER=5 MODIFICA=0 \
        "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    ;;
unaffected.stdin-with-data)
    "${run[@]}" <<<'41' >"$out" 2>"$err" || status=$?
    ;;
unaffected.stdin-closed)
    "${run[@]}" <&- >"$out" 2>"$err" || status=$?
    ;;
unaffected.stdin-endless)
    # A program that read its input would never finish here.
    timeout 60 "${run[@]}" </dev/zero >"$out" 2>"$err" || status=$?
    ;;
unaffected.stdin-silent)
    # Open, and never written to nor closed by its writer: a program that
    # waited on its input would never finish here.
    exec {silent}< <(exec sleep 600)
    helpers+=("$!")
    timeout 60 "${run[@]}" <&"$silent" >"$out" 2>"$err" || status=$?
    ;;

# --- output that cannot be written --------------------------------------------
write-failure.full-device)
    [[ -c /dev/full ]] || skip "this system has no /dev/full"
    "${run[@]}" </dev/null >/dev/full 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: No space left on device${nl}"
    stdout_captured=no
    ;;
write-failure.closed-stdout)
    "${run[@]}" </dev/null >&- 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Bad file descriptor${nl}"
    stdout_captured=no
    ;;
write-failure.broken-pipe)
    open_broken_pipe gone
    env --default-signal=PIPE "${run[@]}" </dev/null >&"$gone" 2>"$err" || status=$?
    stdout_captured=no
    if [[ $platform == posix ]]; then
        # SIGPIPE at its default ends the program, as it ends any standard tool.
        want_status=$((128 + 13))
        want_stderr=""
    else
        # No signal there: the write fails, and the C runtime gives this reason.
        want_status=1
        want_stderr="$write_error: Invalid argument${nl}"
    fi
    ;;
write-failure.broken-pipe-sigpipe-ignored)
    [[ $platform == posix ]] ||
        skip "$platform has no SIGPIPE to ignore; write-failure.broken-pipe covers the broken pipe there"
    open_broken_pipe gone
    env --ignore-signal=PIPE "${run[@]}" </dev/null >&"$gone" 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Broken pipe${nl}"
    stdout_captured=no
    ;;

*)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac

# Compares a captured stream with what it should hold, byte for byte.
compare() { # WHAT FILE EXPECTED
    printf '%s' "$3" >"$work/expected"
    if ! cmp -s "$work/expected" "$2"; then
        echo "FAIL: $1 differs"
        echo "expected:"
        od -An -c "$work/expected"
        echo "got:"
        od -An -c "$2"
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
exit "$failed"
