#!/usr/bin/env bash
# What is handed out is the same file from any clean build of the same
# commit. The second build is as a real rebuild would differ: another clone,
# at a path of another length, with another umask, time zone and locale,
# minutes later.
#
# Usage: check_reproducible.sh WORK_DIR   (run from the project's root, after
#                                          the release and windows builds)
set -euo pipefail

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "FAIL: commit first: the reproducibility check builds the last commit again" >&2
    exit 1
fi
rm -rf "$1"
mkdir -p "$1"
again=$(cd "$1" && pwd)/modifica
git clone -q . "$again"
(
    cd "$again"
    umask 002
    export TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8
    cmake --preset release >/dev/null
    cmake --build --preset release >/dev/null
    cmake --preset windows >/dev/null
    cmake --build --preset windows-handout >/dev/null
)
handout=windows/$(cat build/windows/handout-name.txt)
for file in release/modifica windows/modifica.exe "$handout"; do
    if ! cmp "build/$file" "$again/build/$file"; then
        echo "FAIL: build/$file differs from the second build's (built from the last commit, as this checkout's must be)" >&2
        exit 1
    fi
    echo "reproducible: build/$file"
done
