#!/usr/bin/env bash
# Checks the build where Info-ZIP's zip is missing, as on a student's
# Windows machine: configuring says nothing about zip, and building the
# hand-out fails, saying that zip is missing.
#
# Usage: check_without_zip.sh WORK_DIR   (as root, from the project's root)
#
# It configures a copy of the project, at a path that holds the word zip.
#
# zip is put out of reach in a private mount namespace, by binding a file
# that cannot run over /usr/bin/zip: CMake's find_program looks in /usr/bin
# whatever PATH says, so taking zip off PATH would not hide it.
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
    # In the namespace, with zip hidden.
    work=$2
    if zip -v >/dev/null 2>&1; then
        echo "zip still runs in the namespace, so nothing here is checked" >&2
        exit 1
    fi
    status=0
    configured=$(cmake --preset windows -B "$work/build" 2>&1) || status=$?
    # The paths of the build folder and of the project may hold the word
    # (a folder named zipcheck, say); what CMake says may not.
    said=$configured
    for path in "$work" "$(cd "$work" && pwd -P)" "$PWD" "$(pwd -P)"; do
        said=${said//$path/PATH}
    done
    if ((status)) || grep -qi zip <<<"$said"; then
        printf '%s\n' "$configured" >&2
        echo "configure without zip: status $status, and it must say nothing about zip" >&2
        exit 1
    fi
    echo "configured without zip, saying nothing about it"
    status=0
    built=$(cmake --build "$work/build" --target handout 2>&1) || status=$?
    if ((status == 0)) || ! grep -q "zip is missing" <<<"$built"; then
        printf '%s\n' "$built" >&2
        echo "building the hand-out without zip: status $status; it must fail, saying \"zip is missing\"" >&2
        exit 1
    fi
    grep "zip is missing" <<<"$built"
    echo "building the hand-out without zip fails, saying so"
    exit 0
fi

if ((EUID != 0)); then
    echo "check_without_zip.sh: needs root, for a private mount namespace" >&2
    exit 1
fi
rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
: >"$work/not-a-program"
chmod 644 "$work/not-a-program"
# Configured from a copy in a folder whose name holds the word, as a
# teacher's might: no path may make the check fail.
project=$work/zipcheck/modifica
mkdir -p "$project"
# The files git tracks, not the whole tree: a file being written beside
# them (a log of CI's) is none of the project's.
git ls-files -z | while IFS= read -r -d '' file; do
    if [[ -e $file ]]; then printf '%s\0' "$file"; fi
done | xargs -0 -r cp --parents -t "$project"
# unshare makes the namespace's mounts private: the bind is not seen outside.
# shellcheck disable=SC2016 # expanded by the inner sh, from its arguments
unshare -m sh -c 'mount --bind "$1" /usr/bin/zip && cd "$2" && exec bash .ci/check_without_zip.sh --inside "$3"' \
    sh "$work/not-a-program" "$project" "$work/inside"
