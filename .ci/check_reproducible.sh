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
# WORK_DIR keeps what the check reports on; the second build is elsewhere.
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
# That user may not pass through the folders above this clone (a home of
# mode 700, say), so what it reads and writes is in a folder made for it,
# under the system's temporary folder, and removed at the end.
place=$(mktemp -d "${TMPDIR:-/tmp}/modifica-other-user.XXXXXX")
# Its build's Wine server may still be writing in its prefix: stopped first,
# as that user, whose prefix it is.
remove_place() {
    local prefix server
    server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    while IFS= read -r -d '' prefix; do
        setpriv --reuid="$other" --regid="$other" --clear-groups env HOME="$place/home" WINEPREFIX="$prefix" \
            "$server" -k >/dev/null 2>&1 || true
        setpriv --reuid="$other" --regid="$other" --clear-groups env HOME="$place/home" WINEPREFIX="$prefix" \
            "$server" -w >/dev/null 2>&1 || true
    done < <(find "$place" -type d -name wine-prefix -prune -print0)
    rm -rf "$place"
}
trap remove_place EXIT
chmod 755 "$place"
# Neither the second clone nor the tree copied for the zip has node_modules
# of its own: both build with this one's compiler, which the install step
# put here (or MODIFICA_COMPILER_DIR names), copied where that user can read it.
compiler=${MODIFICA_COMPILER_DIR:-$PWD/node_modules/@yowasp/clang}
if [[ -d $compiler ]]; then
    cp -a "$compiler" "$place/compiler"
    chmod -R a+rX "$place/compiler"
fi
export MODIFICA_COMPILER_DIR=$place/compiler

if [[ ${1:-} == --zip ]]; then
    rm -rf "$2"
    work=$place/zip
    mkdir -p "$2" "$work/stand-in" "$work/root" "$work/other" "$work/tree"
    # The tree as it is now, tracked files and new ones, for both to read.
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            if [[ -e $file ]]; then printf '%s\0' "$file"; fi
        done |
        xargs -0 -r cp --parents -t "$work/tree"
    chmod -R a+rX "$work/tree"
    cp src/modifica.cpp "$work/stand-in/modifica.exe"
    chown "$other:$other" "$work/other"
    export SOURCE_DATE_EPOCH=1700000000
    write=(cmake -D "PROGRAM=$work/stand-in/modifica.exe" -D "SOURCE_DIR=$work/tree")
    "${write[@]}" -D "ZIP=$work/root/handout.zip" -P "$work/tree/cmake/handout.cmake" >/dev/null
    # shellcheck disable=SC2016 # expanded by the inner bash, from its arguments
    as_other "$work" bash -c 'umask 002 && TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8 "$@"' bash \
        "${write[@]}" -D "ZIP=$work/other/handout.zip" -P "$work/tree/cmake/handout.cmake" >/dev/null
    if ! cmp "$work/root/handout.zip" "$work/other/handout.zip"; then
        zipinfo -v "$work/root/handout.zip" >"$2/root.txt"
        zipinfo -v "$work/other/handout.zip" >"$2/other.txt"
        diff "$2/root.txt" "$2/other.txt" | head -n 20 >&2 || true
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
work=$place/$(basename "$1")
again=$work/modifica
# At a path of another length than this clone's, wherever the two are.
if ((${#again} == ${#PWD})); then
    again=${again}-again
fi
mkdir -p "$work"
# Its own copy of every object, not links to this clone's, which the chown
# would give away.
git clone -q --no-hardlinks . "$again"
chown -R "$other:$other" "$again"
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
