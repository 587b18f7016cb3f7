#!/usr/bin/env bash
# A class can build and test the program again from the unpacked hand-out,
# with the lesson's commands: there, on this machine, it offers the release
# and test workflows and no other (the rest need what only this project's
# Linux machines have, CI's files among them); the release workflow
# builds modifica alone and the program prints the suite's lines, and the
# test workflow passes; after the by-value edit of Modifica, the README's
# `cmake --build --preset release` builds a program that prints 1 twice,
# and the test workflow fails, with a failed test, whose output it shows.
#
# Usage: check_handout_rebuild.sh BUILD_DIR WORK_DIR   (run from the project's root)
#   BUILD_DIR  the windows build, which wrote the zip and handout-name.txt
#   WORK_DIR   made anew: the logs, and the unpacked folder in it
set -euo pipefail

build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
zip=$build/$(cat "$build/handout-name.txt")
# The zip holds one folder, named after it.
unzip -q "$zip" -d "$work"
unpacked=$work/$(basename "$zip" .zip)

# Runs COMMAND in the unpacked folder, its output in LOG; says so and stops
# if its status is not the one EXPECTED (pass or fail).
step() { # LOG EXPECTED COMMAND
    local status=0
    echo "+ $3   (in the unpacked ${zip##*/}; expected to $2)"
    (cd "$unpacked" && bash -c "$3") >"$1" 2>&1 || status=$?
    if [[ $2 == pass ]] && ((status != 0)); then
        tail -n 20 "$1"
        echo "FAIL: the unpacked hand-out: $3 failed (status $status; the whole log: $1)" >&2
        exit 1
    elif [[ $2 == fail ]] && ((status == 0)); then
        tail -n 20 "$1"
        echo "FAIL: the unpacked hand-out: $3 passed with Modifica taking its argument by value (the whole log: $1)" >&2
        exit 1
    fi
}

# The program's lines, as PROGRAM prints them.
program_prints() { # PROGRAM EXPECTED-FILE
    local output
    output=$("$unpacked/$1")
    if [[ $output != "$(<"$2")" ]]; then
        echo "FAIL: the unpacked hand-out's $1 printed: $output" >&2
        exit 1
    fi
}

# The presets it offers, of every kind, are the two a class runs there.
if ! listed=$(cd "$unpacked" && cmake --list-presets=all); then
    echo "FAIL: the unpacked hand-out: CMake cannot read its presets (above)" >&2
    exit 1
fi
offered=$(sed -n 's/^ *"\([^"]*\)".*/\1/p' <<<"$listed" | LC_ALL=C sort -u | paste -sd ' ')
if [[ $offered != "release test" ]]; then
    echo "$listed"
    echo "FAIL: the unpacked hand-out offers the presets \"$offered\", not just \"release test\"" >&2
    exit 1
fi
echo "the unpacked hand-out offers the presets $offered"

log=$work/release.log
step "$log" pass "cmake --workflow --preset release"
# What the build step printed: each line a step of modifica's own build.
others=$(grep -E '^\[[0-9]+/[0-9]+\] ' "$log" |
    grep -vE ' (CMakeFiles/modifica\.dir/[^ ]*|executable modifica)$' || true)
if [[ -n $others ]]; then
    echo "$others"
    echo "FAIL: the unpacked hand-out: cmake --workflow --preset release builds more than modifica (above)" >&2
    exit 1
fi
echo "the release workflow printed $(wc -l <"$log") lines, and built modifica alone"
program_prints build/release/modifica tests/expected-stdout.txt

step "$work/test.log" pass "cmake --workflow --preset test"
grep -E 'tests passed' "$work/test.log"

sed -i 's/int& value/int value/' "$unpacked/src/modifica.cpp"
echo "+ the by-value edit: $(grep -n 'void Modifica' "$unpacked/src/modifica.cpp")"
step "$work/by-value-release.log" pass "cmake --build --preset release"
printf '1\n1\n' >"$work/by-value-stdout.txt"
program_prints build/release/modifica "$work/by-value-stdout.txt"
step "$work/by-value-test.log" fail "cmake --workflow --preset test"
if ! grep -q 'The following tests FAILED' "$work/by-value-test.log"; then
    tail -n 20 "$work/by-value-test.log"
    echo "FAIL: the unpacked hand-out: the test workflow failed after the by-value edit, but not by a failed test" >&2
    exit 1
fi
# A student sees why a test failed where it failed, without running it again.
if ! grep -q '^FAIL: standard output differs$' "$work/by-value-test.log"; then
    tail -n 20 "$work/by-value-test.log"
    echo "FAIL: the unpacked hand-out: the test workflow does not show a failed test's output" >&2
    exit 1
fi
grep -E 'tests passed' "$work/by-value-test.log"
echo "rebuilt from the hand-out: the release and test workflows work in the unpacked folder, and the tests catch the by-value edit"
