#!/usr/bin/env bash
# Runs one case of cases.sh and has compare.cmake, which judges the CMake
# cases too, check all that a caller can see of the program: the exit
# status, standard output byte for byte, standard error byte for byte, and
# its working directory, which starts empty and must stay empty. A trace of
# the program's write calls, where a case takes one, is compared here.
# Sourced by cases.sh, which ends by calling run_case.
#
# Usage: cases.sh --list
#        cases.sh CASE posix|windows CMAKE COMMAND...
#   --list                prints the names of the cases, one a line
#   CASE                  one of the names
#   posix                 the program's platform ends a line with LF and has SIGPIPE
#   windows               it ends a text-mode line with CR LF and has no SIGPIPE
#   CMAKE                 the cmake that runs compare.cmake
#   COMMAND               the program, behind its emulator if it has one
#
# Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).

# shellcheck disable=SC2317  # the needs and the clean-up are called by name
# shellcheck disable=SC2034  # what the cases read and set

# Empty arrays under `set -u` and associative arrays need 4.4; nothing above
# this line may need more than a very old bash.
if ((BASH_VERSINFO[0] < 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] < 4))); then
    echo "skipped: the cases of cases.sh need bash 4.4 or later, and this is bash $BASH_VERSION"
    exit 77
fi

set -euo pipefail

declare -A needs=()

# For a tool missing here: where every tool is installed (in CI) no case
# may skip so.
skip() {
    echo "skipped: $*"
    exit 77
}

# For what the platform itself lacks, whatever is installed: the one skip
# that CI lets pass.
skip_platform() {
    echo "skipped on $platform: $*"
    exit 77
}

# --- what a case may need beyond bash and POSIX tools ---------------------------
# Each need_NAME skips the case, with the reason, where NAME is missing here.

need_timeout() {
    timeout 10 true 2>/dev/null || skip "no working timeout command (GNU coreutils has one)"
}

need_script() {
    command -v script >/dev/null || skip "no script command (util-linux has one) to give the program a terminal"
}

need_full_device() {
    [[ -c /dev/full ]] || skip "this system has no /dev/full"
}

# Makes the named pipe PATH.
make_fifo() { # PATH
    mkfifo "$1" 2>/dev/null || skip "mkfifo cannot make a named pipe here"
}

need_env_signal_options() {
    env --default-signal=PIPE --ignore-signal=PIPE true 2>/dev/null ||
        skip "env has no --default-signal or --ignore-signal (GNU coreutils 8.31 or later has them)"
}

need_strace() {
    command -v strace >/dev/null || skip "strace is not installed"
    local probe
    probe=$(strace -o /dev/null true 2>&1) || skip "strace cannot trace here: $probe"
}

need_gdb() {
    command -v gdb >/dev/null || skip "gdb is not installed"
}

# Standard input that is open and never written to nor closed by its writer.
need_silent_input() {
    silent=$work/silent.fifo
    make_fifo "$silent"
    # The writer's open waits for the program's; then it sleeps, holding the pipe open.
    sleep 600 >"$silent" &
    helpers+=("$!")
}

# --- running the program -------------------------------------------------------

# Runs condition $1 (unaffected.$1 in cases.sh), to a file or to a full device.
run_condition() { # NAME to-file|write-fails
    local need
    for need in ${needs[$1]-}; do
        "need_$need"
    done
    # A subshell, so that a condition's exec ends only it.
    if [[ $2 == write-fails ]]; then
        write_to_full_device start_under "$1" "${run[@]}"
    else
        start_under "$1" "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    fi
}
start_under() ( "unaffected.$1" "${@:2}" )

# What a run whose writes to standard output fail must show: status 1 and
# the one-line report with REASON. Standard output went nowhere to capture.
expect_write_failure() { # REASON
    want_status=1
    want_stderr="$write_error: $1${nl}"
    stdout_captured=no
}

# Runs COMMAND with standard output on a full device.
write_to_full_device() { # COMMAND...
    need_full_device
    "$@" </dev/null >/dev/full 2>"$err" || status=$?
    expect_write_failure "No space left on device"
}

# Opens descriptor 9 on a pipe whose reader has already gone, so that the
# program's first write meets a broken pipe every time.
open_broken_pipe() {
    make_fifo "$work/gone.fifo"
    exec 8<>"$work/gone.fifo" # read-write, so neither open blocks
    exec 9>"$work/gone.fifo"
    exec 8<&-
}

# Runs the program under strace, with standard output on a pipe whose reader
# copies it to $out, and records each write call on standard output and
# standard error in $work/trace, one a line, as `write(stdout, "LINE\n", 5) = 5`.
# $1 is the number of the write call on those two streams to fail with
# ENOSPC, or 0 for none: the one way to make a later write fail while the
# earlier ones succeed.
traced_run() {
    need_strace

    local fifo=$work/stdout.fifo
    local inject=()
    if (($1)); then
        inject=(-e "inject=write:error=ENOSPC:when=$1")
    fi
    make_fifo "$fifo"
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

# --- judging -------------------------------------------------------------------

# Has compare.cmake, the judge of both harnesses, compare the exit status,
# the standard streams and the working directory with what the case wants,
# and compares the trace here; exits with the verdict.
check_outcome() {
    local failed=0
    printf '%s' "$want_stderr" >"$work/expected-stderr"
    if [[ $stdout_captured == yes ]]; then
        printf '%s' "$want_stdout" >"$work/expected-stdout"
    fi
    "$cmake" -D "RUN=$work" -D "STATUS=$status" -D "EXPECTED_STATUS=$want_status" \
        -P "$tests/compare.cmake" 2>&1 || failed=1
    if [[ $status == 124 && $want_status != 124 ]]; then
        echo "(124: stopped by timeout; the program was waiting)"
    fi
    if [[ $traced == yes ]]; then
        printf '%s' "$want_trace" >"$work/expected-trace"
        if ! cmp -s "$work/expected-trace" "$work/trace"; then
            echo "FAIL: the trace of write calls on standard output and standard error differs"
            diff -u --label expected --label got "$work/expected-trace" "$work/trace" || true
            failed=1
        fi
    fi
    exit "$failed"
}

# --- one case ------------------------------------------------------------------

# One case a line, by its name.
list_cases() {
    declare -F | sed -n 's/^declare -f case_//p'
    local condition
    for condition in $(declare -F | sed -n 's/^declare -f unaffected\.//p'); do
        echo "unaffected.$condition"
        echo "unaffected.$condition.write-fails"
    done
}

run_case() {
    case ${1-} in
    --list)
        list_cases
        exit 0
        ;;
    esac
    if (($# < 4)); then
        echo "usage: cases.sh --list | CASE posix|windows CMAKE COMMAND..." >&2
        exit 2
    fi

    local case_name=$1 word
    platform=$2
    cmake=$3
    shift 3
    run=()
    # The program runs in a folder of its own, so a relative path is taken from here.
    for word in "$@"; do
        if [[ $word == */* && $word != /* && -e $word ]]; then
            word=$PWD/$word
        fi
        run+=("$word")
    done

    local how
    if declare -F "case_$case_name" >/dev/null; then
        how=("case_$case_name")
    elif [[ $case_name =~ ^unaffected\.(.+)\.write-fails$ ]] &&
        declare -F "unaffected.${BASH_REMATCH[1]}" >/dev/null; then
        how=(run_condition "${BASH_REMATCH[1]}" write-fails)
    elif declare -F "$case_name" >/dev/null && [[ $case_name == unaffected.* ]]; then
        how=(run_condition "${case_name#unaffected.}" to-file)
    else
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
    trap cleanup EXIT
    out=$work/stdout
    err=$work/stderr
    mkdir "$work/cwd"

    # The folder of this file, found before the case changes folders.
    tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    # What a successful run shows; the cases change it where they differ.
    # expected-stdout.txt holds its lines, which the program ends with $nl.
    mapfile -t lines <"$tests/expected-stdout.txt"
    want_status=0
    printf -v want_stdout "%s$nl" "${lines[@]}"
    want_stderr=""
    stdout_captured=yes
    write_error="modifica: cannot write to standard output"
    # Set by traced_run; what its trace must then hold is built by expect_write.
    traced=no
    want_trace=""

    status=0
    cd "$work/cwd"
    "${how[@]}"
    # Wine on a busy machine may end a program before it prints anything: a
    # run under Wine that failed having printed nothing at all, and no other,
    # runs again, once, in a fresh folder, and says so.
    if [[ $platform == windows && $status != 0 && ! -s $out && ! -s $err ]]; then
        echo "under Wine, the run printed nothing and ended with status $status: running it again, once"
        status=0
        cd "$work"
        rm -rf "$work/cwd"
        mkdir "$work/cwd"
        cd "$work/cwd"
        "${how[@]}"
    fi
    cd "$work"
    check_outcome
}

cleanup() {
    if ((${#helpers[@]})); then
        kill "${helpers[@]}" 2>/dev/null || true
    fi
    rm -rf "$work"
}
