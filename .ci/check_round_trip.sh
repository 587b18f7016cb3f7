#!/usr/bin/env bash
# A teacher's change, brought along by the update: in copies of the project,
# the update (PYTHONPATH=. python3 .ci/check_documents.py --update) changes nothing on the
# tree as it is, and after the number main starts at and the number Modifica
# adds are changed in their code lines and comments, it writes every shown
# output, excerpt, link, expected line, value of the picture and value the
# prose restates, so that the documents check, the link's and the picture's
# then pass, no document states an old value unmarked (.ci/run_values.py),
# and every kept fault of .ci/faults/ still applies. An update that leaves
# one of them stale fails here.
# And where a run it writes from did not end by itself, with a status its
# block allows, the update fails, names that run, and writes nothing at all:
# after the same change, with Wine's cmd printing nothing and failing, with
# gdb dying, and with a command of a shown session killed, each in a copy
# of its own, with a stand-in for that program first on PATH. The copies
# run side by side.
#
# Usage: check_round_trip.sh WORK_DIR   (run from the project's root)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)

# shellcheck source=.ci/copy_project.sh
source "$(dirname "${BASH_SOURCE[0]}")/copy_project.sh"

# Runs the update in COPY, its output in COPY.update.log.
update() { # COPY
    if ! (cd "$1" && PYTHONPATH=. python3 .ci/check_documents.py --update build/update) >"$1.update.log" 2>&1; then
        cat "$1.update.log" >&2
        echo "FAIL: the update failed in ${1##*/}" >&2
        return 1
    fi
}

unchanged=$work/unchanged
changed=$work/changed
copy_project "$unchanged"
copy_project "$changed"
# A teacher's change of both numbers, whatever they are: main's number
# starts nine more (1 becomes 10) and Modifica adds one more (2 becomes 3),
# in the code and in the comments that say them.
program=$changed/src/modifica.cpp
start=$(sed -n 's/^    int number = \([0-9]*\);$/\1/p' "$program")
added=$(sed -n 's/^    value += \([0-9]*\);$/\1/p' "$program")
if [[ -z $start || -z $added ]]; then
    echo "FAIL: src/modifica.cpp has no line '    int number = NUMBER;' or no line '    value += NUMBER;' to change" >&2
    exit 1
fi
after=$((start + added))
new_start=$((start + 9)) new_added=$((added + 1))
new_after=$((new_start + new_added))
# The teacher's one command makes the change; the update runs below, as the
# stand-ins' copies need the change without it.
(cd "$changed" && python3 -B -m tools.renumber "$new_start" "$new_added" --source-only) >/dev/null
for line in "    int number = $new_start;" "    value += $new_added;" "// Adds $new_added to the caller's variable. It returns nothing: the caller sees the" \
    "    std::cout << number << std::endl;  // prints $new_start" "    std::cout << number << std::endl;  // prints $new_after"; do
    if ! grep -qxF "$line" "$program"; then
        echo "FAIL: after tools.renumber $new_start $new_added, src/modifica.cpp has no line '$line'" >&2
        exit 1
    fi
done

update "$unchanged" &
unchanged_update=$!

# The teacher's change committed, so that anything the update writes shows.
git -C "$changed" -c user.name=check -c user.email=check@example.invalid commit -qam "main starts at $new_start, Modifica adds $new_added"
# NAME|PROGRAM|SCRIPT|WHAT THE UPDATE MUST SAY: SCRIPT is the stand-in, run
# by sh in place of PROGRAM ($real names the real one, where it is needed).
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
failing_tools=(
    "cmd-silent|wine64|if [ \"\$1\" = cmd ]; then exit 1; fi; exec \"$wine\" \"\$@\"|cmd session: the \`\`\`bat wine block at line"
    "gdb-dies|gdb|kill -KILL \$\$|gdb's session, by reference was ended by signal 9"
    "command-killed|perl|kill -KILL \$\$|it was ended by signal 9 (status 137), not by itself"
)
failing_updates=()
for entry in "${failing_tools[@]}"; do
    IFS='|' read -r name program script says <<<"$entry"
    copy=$work/$name
    git clone -q "$changed" "$copy"
    mkdir -p "$copy.stand-in"
    printf '#!/bin/sh\n%s\n' "$script" >"$copy.stand-in/$program"
    chmod +x "$copy.stand-in/$program"
    (
        status=0
        (cd "$copy" && PATH=$copy.stand-in:$PATH PYTHONPATH=. python3 .ci/check_documents.py --update build/update) \
            >"$copy.update.log" 2>&1 || status=$?
        if ((status == 0)) || ! grep -qF "$says" "$copy.update.log" ||
            ! grep -q "^FAIL: the update wrote nothing" "$copy.update.log" || [[ -n $(git -C "$copy" status --porcelain) ]]; then
            cat "$copy.update.log" >&2
            git -C "$copy" status --short >&2
            echo "FAIL: with a stand-in $program ($name), the update ended with status $status; it must fail, saying" \
                "\"$says\", and write nothing (its output and the files it changed above)" >&2
            exit 1
        fi
        echo "with a stand-in $program ($name): the update failed, saying \"$says\", and wrote nothing"
    ) &
    failing_updates+=($!)
done

# The debugger's sessions with their addresses moved (the environment made
# longer, which moves the stack) and their lines changed (number starting
# three more): the update brings each block along through the table of what
# varies, keeping the example addresses, and writes no folder of this
# machine, no process or thread id and no host's note; the debugger's pages
# then hold.
addresses_moved() { # COPY
    local copy=$1 program=$1/src/modifica.cpp example written moved=$((start + 3))
    copy_project "$copy"
    example=$(grep -o -m 1 'value=@0x[0-9a-f]*' "$copy/docs/debugger.md") || {
        echo "FAIL: docs/debugger.md shows no 'value=@ADDRESS' of gdb's to follow" >&2
        return 1
    }
    sed -i "s/^    int number = $start;\$/    int number = $moved;/; s|// prints $start\$|// prints $moved|" "$program"
    if ! grep -q "^    int number = $moved;\$" "$program"; then
        echo "FAIL: src/modifica.cpp has no line '    int number = $start;' to change" >&2
        return 1
    fi
    if ! (cd "$copy" && MODIFICA_LONGER_ENVIRONMENT=$(printf '%4096s' '') PYTHONPATH=. \
        python3 .ci/check_documents.py --update build/update) >"$copy.update.log" 2>&1; then
        cat "$copy.update.log" >&2
        echo "FAIL: with the addresses moved and number starting at $moved, the update failed" >&2
        return 1
    fi
    written=$(git -C "$copy" diff -U0 | grep '^+' | grep -v '^+++' || true)
    if grep -F "$work" <<<"$written" || grep -E 'libthread_db|Process [0-9]|LWP [0-9]' <<<"$written"; then
        echo "FAIL: the update wrote the lines above, which hold a folder of this machine, a process or thread" \
            "id, or a host's note" >&2
        return 1
    fi
    if ! grep -qF "+Breakpoint 1, Modifica ($example: $moved)" <<<"$written"; then
        git -C "$copy" diff docs/debugger.md >&2
        echo "FAIL: the update did not bring gdb's line 'Breakpoint 1, Modifica ($example: $start)' along with its" \
            "example address" >&2
        return 1
    fi
    if ! (cd "$copy" && PYTHONPATH=. python3 .ci/check_documents.py build/ci/documents docs/debugger.md \
        docs/debugger.it.md) >"$copy.documents.log" 2>&1; then
        cat "$copy.documents.log" >&2
        echo "FAIL: with the addresses moved, the debugger's pages do not hold after the update" >&2
        return 1
    fi
    echo "with the addresses moved: the update brought the debugger's sessions along through the table"
}
addresses_moved "$work/addresses-moved" &
addresses_moved_check=$!

update "$changed"
failed=0
(cd "$changed" && PYTHONPATH=. python3 .ci/check_documents.py build/ci/documents) >"$changed.documents.log" 2>&1 || failed=1
(cd "$changed" && bash .ci/online_link.sh --check README.md README.it.md) >"$changed.link.log" 2>&1 || failed=1
(cd "$changed" && python3 .ci/picture.py check build/ci/picture) >"$changed.picture.log" 2>&1 || failed=1
if ((failed)); then
    cat "$changed.update.log" "$changed.documents.log" "$changed.link.log" "$changed.picture.log" >&2
    echo "FAIL: after main starts at $new_start and Modifica adds $new_added and the update, a check above failed:" \
        "the update left it stale" >&2
    exit 1
fi
expected=$(<"$changed/tests/expected-stdout.txt")
if [[ $expected != "$new_start"$'\n'"$new_after" ]]; then
    echo "FAIL: after the update, tests/expected-stdout.txt holds ${expected//$'\n'/ }, not $new_start $new_after" >&2
    exit 1
fi
# No document may still state an old value where the lesson states the
# program's values, unmarked: the update brought along what is marked.
(cd "$changed" && python3 .ci/run_values.py stale "$start" "$added" "$after" README.md README.it.md CONTRIBUTING.md \
    docs/*.md docs/*.svg) >"$changed.stale.log" 2>&1 || failed=1
# Every kept fault must still apply to the changed lesson, as it is, so
# that a teacher's change keeps them all (each edit's lines there once).
(cd "$changed" && python3 -c 'import sys; sys.path.insert(0, ".ci"); import replay_faults; sys.exit(replay_faults.check_applies("."))') \
    >"$changed.faults.log" 2>&1 || failed=1
if ((failed)); then
    cat "$changed.stale.log" "$changed.faults.log" >&2
    echo "FAIL: after main starts at $new_start and Modifica adds $new_added and the update, a stale statement" \
        "or a kept fault that no longer applies (above)" >&2
    exit 1
fi
echo "after main starts at $new_start and Modifica adds $new_added: the update wrote" \
    "$(git -C "$changed" diff --numstat | wc -l) files, the documents, the link and the picture hold," \
    "no document states an old value, and every kept fault applies"

for pid in "${failing_updates[@]}"; do
    wait "$pid" || failed=1
done
if ((failed)); then
    exit 1
fi

wait "$addresses_moved_check" || exit 1

wait "$unchanged_update"
if [[ -n $(git -C "$unchanged" status --porcelain) ]]; then
    git -C "$unchanged" diff >&2
    git -C "$unchanged" status --short >&2
    echo "FAIL: on the tree as it is, the update changed the files above" >&2
    exit 1
fi
echo "the update on the tree as it is: nothing changed"
