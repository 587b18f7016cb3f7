#!/usr/bin/env bash
# A class can build and test the program again from the unpacked hand-out,
# with the lesson's own Windows steps: there, on this machine, it offers the
# release and test workflows and no other (the rest need what only this
# project's Linux machines have); and each document's Windows steps, walked
# in order in the unpacked folder as far as Linux can (.ci/windows_steps.py:
# each cmake line as it is written, each Notepad edit as its words say, the
# program the build made), give what the document shows after each: the
# release build of modifica alone, the program's lines, the test workflow's
# status, by value and by reference, a failed test's output shown.
#
# Usage: check_handout_rebuild.sh BUILD_DIR WORK_DIR   (run from the project's root)
#   BUILD_DIR  the windows build, which wrote the zip and handout-name.txt
#   WORK_DIR   made anew: the logs, and the unpacked folder in it
#        check_handout_rebuild.sh --from-tree WORK_DIR [DOCUMENT...]
#   the same, in seconds, on a hand-out written from this tree into WORK_DIR
#   with a stand-in for the program (which no step here runs) and no step
#   pages; with DOCUMENTs (README.md, ...), the steps of those alone
set -euo pipefail

documents=()
if [[ ${1:-} == --from-tree ]]; then
    documents=("${@:3}")
    rm -rf "$2"
    mkdir -p "$2/stand-in"
    work=$(cd "$2" && pwd)
    cp src/modifica.cpp "$work/stand-in/modifica.exe"
    zip=$work/handout.zip
    SOURCE_DATE_EPOCH=1700000000 cmake -D "PROGRAM=$work/stand-in/modifica.exe" -D "SOURCE_DIR=$PWD" \
        -D "ZIP=$zip" -P cmake/handout.cmake
else
    build=$(cd "$1" && pwd)
    rm -rf "$2"
    mkdir -p "$2"
    work=$(cd "$2" && pwd)
    zip=$build/$(cat "$build/handout-name.txt")
fi
# The zip holds one folder, named after it.
unzip -q "$zip" -d "$work"
unpacked=$work/$(basename "$zip" .zip)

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

if ! PYTHONPATH=. python3 .ci/windows_steps.py "$unpacked" "$work/walks" "${documents[@]}"; then
    echo "FAIL: the unpacked hand-out: its lessons' Windows steps do not give what the lessons show (above)" >&2
    exit 1
fi
echo "rebuilt from the hand-out: every Windows step of its lessons that Linux can run, in order, gives what the lesson shows"
