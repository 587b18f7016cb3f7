#!/usr/bin/env bash
# What is handed out is the same file from any clean build of the same
# commit. The second build is as a real rebuild would differ: another clone,
# at a path of another length, built by another user (who owns every file it
# writes), with another umask, time zone and locale, minutes later.
#
# Usage: check_reproducible.sh WORK_DIR         (as root, from the project's
#                                                root, after the release and
#                                                windows builds)
#        check_reproducible.sh --zip WORK_DIR   (as root: just the zip, written
#                                                from this tree by root and by
#                                                another user, with the same
#                                                umask, time zone and locale
#                                                as above, a stand-in for the
#                                                program and no step pages,
#                                                in seconds)
set -euo pipefail

# The user of the second build: nobody, whom no file here belongs to.
other=65534
# Runs COMMAND... as that user, with a home of its own under DIR.
as_other() { # DIR COMMAND...
    local home=$1/home
    shift
    mkdir -p "$home"
    chown "$other:$other" "$home"
    setpriv --reuid="$other" --regid="$other" --clear-groups env HOME="$home" "$@"
}

if ((EUID != 0)); then
    echo "FAIL: check_reproducible.sh needs root, to build a second time as another user" >&2
    exit 1
fi

if [[ ${1:-} == --zip ]]; then
    rm -rf "$2"
    mkdir -p "$2/stand-in" "$2/root" "$2/other"
    work=$(cd "$2" && pwd)
    cp src/modifica.cpp "$work/stand-in/modifica.exe"
    chown "$other:$other" "$work/other"
    export SOURCE_DATE_EPOCH=1700000000
    write=(cmake -D "PROGRAM=$work/stand-in/modifica.exe" -D "SOURCE_DIR=$PWD")
    "${write[@]}" -D "ZIP=$work/root/handout.zip" -P cmake/handout.cmake >/dev/null
    # shellcheck disable=SC2016 # expanded by the inner bash, from its arguments
    as_other "$work" bash -c 'umask 002 && TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8 "$@"' bash \
        "${write[@]}" -D "ZIP=$work/other/handout.zip" -P cmake/handout.cmake >/dev/null
    if ! cmp "$work/root/handout.zip" "$work/other/handout.zip"; then
        zipinfo -v "$work/root/handout.zip" >"$work/root.txt"
        zipinfo -v "$work/other/handout.zip" >"$work/other.txt"
        diff "$work/root.txt" "$work/other.txt" | head -n 20 >&2 || true
        echo "FAIL: the hand-out's zip written by uid $other differs from root's (its entries compared above): another user must write the same bytes" >&2
        exit 1
    fi
    echo "reproducible: the hand-out's zip, written by root and by uid $other"
    exit 0
fi

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "FAIL: commit first: the reproducibility check builds the last commit again" >&2
    exit 1
fi
rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
again=$work/modifica
# Its own copy of every object, not links to this clone's, which the chown
# would give away.
git clone -q --no-hardlinks . "$again"
chown -R "$other:$other" "$again"
# The clone has no node_modules of its own: it builds with this one's
# compiler, which the install step put here.
export MODIFICA_COMPILER_DIR=$PWD/node_modules/@yowasp/clang
# shellcheck disable=SC2016 # expanded by the inner bash, from its argument
as_other "$work" bash -c '
    set -euo pipefail
    cd "$1"
    umask 002
    export TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8
    cmake --preset release >/dev/null
    cmake --build --preset release >/dev/null
    cmake --preset windows >/dev/null
    cmake --build --preset windows-handout >/dev/null
' bash "$again"
handout=windows/$(cat build/windows/handout-name.txt)
for file in release/modifica windows/modifica.exe "$handout"; do
    if ! cmp "build/$file" "$again/build/$file"; then
        echo "FAIL: build/$file differs from the second build's (built from the last commit by uid $other, as this checkout's must be)" >&2
        exit 1
    fi
    echo "reproducible: build/$file"
done
