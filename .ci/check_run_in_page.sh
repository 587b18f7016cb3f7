#!/usr/bin/env bash
# Checks the hand-out pages' Run, from the unpacked zip, by file://, with
# the network off (.ci/check_run_in_page.py), unpacked where a class might
# put it: on a path with a space and a letter that is not ASCII. And the
# compiler's pin: package-lock.json names it by version and integrity, and
# no registry; the licences the zip carries name that version.
#
# Usage: check_run_in_page.sh BUILD_DIR WORK_DIR [PAGE...]   (run from the project's root)
#   BUILD_DIR  the windows build, which wrote the zip and handout-name.txt
#   WORK_DIR   made anew, to unpack into
#   PAGE       a page of the hand-out to check (README.html, ...), or, with
#              none, each page that shows a program
#        check_run_in_page.sh --zip WORK_DIR
#              a zip written from this tree into WORK_DIR, with a stand-in
#              for the program and no step pages, and only README.html,
#              with just two of its programs (--quick)
set -euo pipefail

lock=package-lock.json
if ! jq -e '.packages["node_modules/@yowasp/clang"] | (.version | test("^[0-9]+\\.[0-9]+\\.[0-9]+-[0-9]+$")) and (.integrity | startswith("sha512-"))' "$lock" >/dev/null; then
    echo "FAIL: $lock does not pin @yowasp/clang to one version with its sha512 integrity" >&2
    exit 1
fi
if jq -e '[.packages[] | has("resolved")] | any' "$lock" >/dev/null || grep -Eq 'https?://' "$lock"; then
    echo "FAIL: $lock names where a package comes from; it must name each by version and integrity only" >&2
    exit 1
fi

version=$(jq -r '.packages["node_modules/@yowasp/clang"].version' "$lock")
if ! grep -qF "@yowasp/clang $version," tools/run_in_page_licences/LICENCES.txt; then
    echo "FAIL: tools/run_in_page_licences/LICENCES.txt does not name @yowasp/clang $version, the version $lock pins" >&2
    exit 1
fi

quick=()
pages=()
if [[ ${1:-} == --zip ]]; then
    rm -rf "$2"
    mkdir -p "$2/stand-in"
    work=$(cd "$2" && pwd)
    cp src/modifica.cpp "$work/stand-in/modifica.exe"
    SOURCE_DATE_EPOCH=1700000000 cmake -D "PROGRAM=$work/stand-in/modifica.exe" -D "SOURCE_DIR=$PWD" \
        -D "ZIP=$work/handout.zip" -P cmake/handout.cmake
    zip=$work/handout.zip
    pages=(README.html)
    quick=(--quick)
else
    build=$(cd "$1" && pwd)
    rm -rf "$2"
    mkdir -p "$2"
    work=$(cd "$2" && pwd)
    zip=$build/$(cat "$build/handout-name.txt")
    pages=("${@:3}")
fi
# The zip holds one folder, named after it.
class_folder="$work/la città/hand out"
mkdir -p "$class_folder"
unzip -q "$zip" -d "$class_folder"
unpacked=$class_folder/$(basename "$zip" .zip)
for licence in tools/run_in_page_licences/*; do
    if ! cmp -s "$licence" "$unpacked/run/${licence##*/}"; then
        echo "FAIL: the hand-out does not carry ${licence##*/} in run/" >&2
        exit 1
    fi
done
if ! PYTHONPATH=. python3 .ci/check_run_in_page.py "${quick[@]}" "$unpacked" "$work/profile" "${pages[@]}"; then
    echo "FAIL: the hand-out's pages: Run does not do what the lesson shows (above)" >&2
    exit 1
fi
