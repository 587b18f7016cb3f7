#!/usr/bin/env bash
# Where there is no bash (Windows without it, a Mac's bash 3.2 aside), the
# test suite still catches a broken program: its portable cases run through
# CMake alone. In a clone of the last commit, with bash out of reach, the
# test and windows workflows must pass and run (not skip) at least one case
# that is not a fixture; after the by-value edit of Modifica both must fail,
# with a failed test.
#
# bash is put out of reach as root, in a mount namespace of its own, by
# binding a file that cannot run over it; everything in there runs under sh.
#
# Usage: check_without_bash.sh WORK_DIR   (run from the project's root, as root)
set -euo pipefail

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "FAIL: commit first: the check without bash builds the last commit in a clone" >&2
    exit 1
fi
rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
# Each Wine prefix the clone's workflows made has its server, and with it
# its services, ended with the check: on two cores under load one has been
# seen to outlive the run.
stop_wine_servers() {
    local registry
    while IFS= read -r -d '' registry; do
        WINEPREFIX=${registry%/system.reg} /usr/lib/wine/wineserver -k 2>/dev/null || true
    done < <(find "$work" -name system.reg -print0)
}
trap stop_wine_servers EXIT
clone=$work/modifica
git clone -q . "$clone"
# The clone's hand-out is written with this checkout's compiler for the
# pages, which the install step put here: the clone has no node_modules.
export MODIFICA_COMPILER_DIR=$PWD/node_modules/@yowasp/clang
printf 'not a program\n' >"$work/not-a-program"
chmod 644 "$work/not-a-program"

# Runs the sh COMMAND in the clone, with bash out of reach, its output in LOG.
without_bash() { # LOG COMMAND
    # Only the system's own tools: a version manager's shim (python3's,
    # say) may itself be a bash script.
    # shellcheck disable=SC2016  # expanded by sh, inside the namespace
    PATH=/usr/bin:/bin unshare -m sh -c '
        mount --bind "$1" /usr/bin/bash || exit 97
        [ /bin/bash -ef /usr/bin/bash ] || mount --bind "$1" /bin/bash || exit 97
        if /usr/bin/bash -c true 2>/dev/null || /bin/bash -c true 2>/dev/null; then
            echo "bash still runs here" >&2
            exit 98
        fi
        cd "$2" && exec sh -c "$3"' sh "$work/not-a-program" "$clone" "$2" >"$1" 2>&1
}

failed=0
fail() { # MESSAGE LOG
    tail -n 12 "$2"
    echo "FAIL: $1 (the whole log: $2)"
    failed=1
}

# PRESET EXPECTED: runs the workflow PRESET without bash; EXPECTED is pass or fail.
workflow() {
    local log=$work/$1.$2.log status=0
    echo "+ cmake --workflow --preset $1   (without bash; expected to $2)"
    without_bash "$log" "cmake --workflow --preset $1" || status=$?
    local passed
    passed=$(grep -E 'Test +#[0-9]+: [^ ]+ \.+ +Passed' "$log" || true)
    if ((status == 97 || status == 98)); then
        fail "bash could not be put out of reach" "$log"
    elif [[ $2 == pass ]] && ((status != 0)); then
        fail "$1 failed without bash (status $status)" "$log"
    elif [[ $2 == pass ]] && ! grep -vE '#[0-9]+: (setup|cleanup)\.' <<<"$passed" | grep -q .; then
        fail "$1 passed without bash, but ran no case that is not a fixture" "$log"
    elif [[ $2 == fail ]] && ((status == 0)); then
        fail "$1 passed without bash with Modifica taking its argument by value" "$log"
    elif [[ $2 == fail ]] && ! grep -q 'The following tests FAILED' "$log"; then
        fail "$1 failed without bash, but not by a failed test" "$log"
    else
        grep -E 'tests passed|tests failed' "$log" | tail -n 1
    fi
}

workflow test pass
workflow windows pass
sed -i 's/int& value/int value/' "$clone/src/modifica.cpp"
echo "+ the by-value edit: $(grep -n 'void Modifica' "$clone/src/modifica.cpp")"
workflow test fail
workflow windows fail
if ((failed)); then
    exit 1
fi
echo "without bash: the portable cases run and pass, and catch the by-value edit"
