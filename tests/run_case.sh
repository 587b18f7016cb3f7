#!/usr/bin/env bash
# Runs the program once under one named condition and checks all that a
# caller can see of it: the exit status, standard output byte for byte,
# standard error byte for byte (empty unless the case says otherwise), and
# its working directory, which starts empty and must stay empty.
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
# There are two kinds of case. A row of the table of conditions below is one
# line. A case with a setup of its own is a function named case_NAME, which
# runs the program with "${run[@]}", keeps its exit status in $status, and
# sets want_* where the expected outcome differs from a successful run.
# CTest asks --list for the names, so either is all it takes to add a case.

# shellcheck disable=SC2317  # the cases, the needs and the clean-up are called by name
# shellcheck disable=SC2016  # the table's commands expand when a case runs them

# Empty arrays under `set -u` and the table's associative arrays need 4.4;
# nothing above this line may need more than a very old bash.
if ((BASH_VERSINFO[0] < 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] < 4))); then
    echo "skipped: the tests need bash 4.4 or later, and this is bash $BASH_VERSION"
    exit 77
fi

set -euo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}

# --- what a case may need beyond bash and POSIX tools ---------------------------
# Each need_NAME skips the case, with the reason, where NAME is missing here.

need_timeout() {
    timeout 10 true 2>/dev/null || skip "no working timeout command (GNU coreutils has one)"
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

# A German locale whose system messages really are German: the C library's
# own reason for a failure would then be German too, if the program asked
# for the user's locale. Where the system lacks the locale, it is generated
# into the case's own folder.
need_german_locale() {
    local missing=$work/missing
    local english
    english=$(LC_ALL=C cat "$missing" 2>&1) || true
    if [[ $(LC_ALL=de_DE.UTF-8 cat "$missing" 2>&1) == "$english" ]]; then
        command -v localedef >/dev/null ||
            skip "no German locale, and no localedef to make one"
        # localedef may report harmless warnings with a non-zero status; the
        # probe below tells whether the locale works.
        mkdir -p "$work/locale"
        localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" >/dev/null 2>&1 || true
        export LOCPATH=$work/locale
        [[ $(LC_ALL=de_DE.UTF-8 cat "$missing" 2>&1) != "$english" ]] ||
            skip "no German locale with translated system messages (Debian: locales, libc-l10n)"
    fi
}

# Standard input that is open and never written to nor closed by its writer.
need_silent_input() {
    silent=$work/silent.fifo
    make_fifo "$silent"
    # The writer's open waits for the program's; then it sleeps, holding the pipe open.
    sleep 600 >"$silent" &
    helpers+=("$!")
}

# The program under the name other-name, by a link to it: a program under an
# emulator takes its name from the file it was started from.
need_other_name() {
    local link=$work/bin/other-name
    [[ ${run[-1]} == *.exe ]] && link+=.exe
    mkdir "$work/bin"
    ln -s "${run[-1]}" "$link" 2>/dev/null || skip "cannot make a symbolic link here"
    run[-1]=$link
}

# --- conditions that must change nothing ---------------------------------------
# Each row is two cases: unaffected.NAME, where the program writes to a file
# and must succeed as always, and unaffected.NAME.write-fails, where it
# writes to a full device and must fail as always, with the same status and
# the same diagnostic. NEEDS lists need_* functions, "-" for none. In HOW,
# "$@" is the program; the case sets its standard streams from outside.

declare -a conditions=()
declare -A condition_needs=() condition_how=()
condition() { # NAME NEEDS HOW
    conditions+=("$1")
    condition_needs[$1]=$2
    condition_how[$1]=$3
}

#         NAME               NEEDS             HOW
condition arguments          -                 '"$@" --help -v 5 "" "two words"'
# An emulator's command sets the few variables it needs itself.
condition empty-environment  -                 'env -i "$@"'
condition extra-environment  german_locale     'LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LC_MESSAGES=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 POSIXLY_CORRECT=1 TERM=dumb COLUMNS=1 NUMBER=5 MODIFICA=0 "$@"'
# A program that asked for the user's locale by name would fail on one that does not exist.
condition unknown-locale     -                 'LANG=xx_NOWHERE.UTF-8 LC_ALL=xx_NOWHERE.UTF-8 LC_MESSAGES=xx_NOWHERE.UTF-8 "$@"'
# The diagnostic names the program modifica, whatever it was started as.
condition program-name       other_name        'exec -a other-name "$@"'
condition stdin-with-data    -                 '"$@" <<<41'
condition stdin-closed       -                 '"$@" <&-'
# A program that read its input would never finish on these two.
condition stdin-endless      timeout           'timeout 60 "$@" </dev/zero'
condition stdin-silent       timeout,silent_input 'timeout 60 "$@" <"$silent"'

# Starts the program as condition $row says; a subshell, so that exec ends only it.
start() ( eval "${condition_how[$row]}" )

run_condition() { # NAME to-file|write-fails
    row=$1
    local needs need
    IFS=, read -ra needs <<<"${condition_needs[$row]}"
    for need in "${needs[@]}"; do
        [[ $need == - ]] || "need_$need"
    done
    if [[ $2 == write-fails ]]; then
        write_to_full_device start "${run[@]}"
    else
        start "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    fi
}

# --- helpers of the cases with a setup of their own ----------------------------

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
# standard error in $work/trace, one a line, as `write(stdout, "1\n", 2) = 2`.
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

# Some file systems (NFS, FUSE) take every write and report a full quota or
# an I/O error only when the file is closed: that is a failed output too.
case_write-failure.close-fails() {
    [[ $platform == posix ]] ||
        skip "under Wine a failure injected into close does not reach the program: Wine's own close swallows it"
    need_strace
    # -P keeps the failure to the output file's close.
    # shellcheck disable=SC2094  # -P names the file to watch; strace neither reads nor writes it
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=close \
        -e inject=close:error=EDQUOT -P "$out" "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    want_status=1
    want_stderr="$write_error: Disk quota exceeded${nl}"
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
        skip "$platform has no SIGPIPE to ignore; write-failure.broken-pipe covers the broken pipe there"
    need_env_signal_options
    open_broken_pipe
    env --ignore-signal=PIPE "${run[@]}" </dev/null >&9 2>"$err" || status=$?
    expect_write_failure "Broken pipe"
}

# --- running one case ----------------------------------------------------------

if [[ ${1-} == --list ]]; then
    declare -F | sed -n 's/^declare -f case_//p'
    for row in "${conditions[@]}"; do
        echo "unaffected.$row"
        echo "unaffected.$row.write-fails"
    done
    exit 0
fi
if (($# < 3)); then
    echo "usage: run_case.sh --list | run_case.sh CASE posix|windows COMMAND..." >&2
    exit 2
fi

case_name=$1
platform=$2
shift 2
run=()
# The program runs in a folder of its own, so a relative path is taken from here.
for word in "$@"; do
    if [[ $word == */* && $word != /* && -e $word ]]; then
        word=$PWD/$word
    fi
    run+=("$word")
done

if declare -F "case_$case_name" >/dev/null; then
    run_the_case() { "case_$case_name"; }
elif [[ $case_name =~ ^unaffected\.([^.]+)(\.write-fails)?$ &&
    -v condition_how[${BASH_REMATCH[1]}] ]]; then
    row=${BASH_REMATCH[1]}
    if [[ -n ${BASH_REMATCH[2]} ]]; then
        run_the_case() { run_condition "$row" write-fails; }
    else
        run_the_case() { run_condition "$row" to-file; }
    fi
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
cleanup() {
    if ((${#helpers[@]})); then
        kill "${helpers[@]}" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

out=$work/stdout
err=$work/stderr
mkdir "$work/cwd"

# What a successful run shows; the cases override it where they differ.
want_status=0
want_stdout="1${nl}3${nl}"
want_stderr=""
stdout_captured=yes
write_error="modifica: cannot write to standard output"
# Set by traced_run; what its trace must then hold is built by expect_write.
traced=no
want_trace=""

status=0
cd "$work/cwd"
run_the_case
cd "$work"

failed=0

# Writes FILE out one line for each of its lines, with each line end and
# control character spelled out (\n, \r, \t, \xNN) and a backslash doubled, so
# that a diff shows what differs in bytes no one can see. A last line with no
# \n at its end had no line end.
visible() { # FILE
    od -An -v -tu1 "$1" | awk '
        {
            for (i = 1; i <= NF; i++) {
                byte = $i + 0
                if (byte == 10) { printf "\\n\n"; open = 0; continue }
                open = 1
                if (byte == 13) printf "\\r"
                else if (byte == 9) printf "\\t"
                else if (byte == 92) printf "\\\\"
                else if (byte < 32 || byte > 126) printf "\\x%02x", byte
                else printf "%c", byte
            }
        }
        END { if (open) printf "\n" }'
}

# Compares what was captured with what it should hold, byte for byte, and
# shows a difference as a unified diff, of the visible() forms unless the
# captured text is already shown as text (as --as-text).
compare() { # WHAT FILE EXPECTED [--as-text]
    local what=$1 file=$2
    printf '%s' "$3" >"$work/expected"
    cmp -s "$work/expected" "$file" && return
    echo "FAIL: $what differs"
    if [[ ${4-} == --as-text ]]; then
        cp "$work/expected" "$work/expected.shown"
        cp "$file" "$work/got.shown"
    else
        visible "$work/expected" >"$work/expected.shown"
        visible "$file" >"$work/got.shown"
    fi
    diff -u --label expected --label got "$work/expected.shown" "$work/got.shown" || true
    failed=1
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
    compare "the trace of write calls on standard output and standard error" \
        "$work/trace" "$want_trace" --as-text
fi
left=$(ls -A "$work/cwd")
if [[ -n $left ]]; then
    echo "FAIL: the program left files in its working directory:"
    printf '%s\n' "$left"
    failed=1
fi
exit "$failed"
