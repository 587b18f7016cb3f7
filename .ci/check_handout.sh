#!/usr/bin/env bash
# Unpacks the hand-out and checks it as a class receives it: just the files
# it is meant to hold, the very source and documents of this checkout, every
# relative link and picture of its documents found inside the unpacked
# folder, and a program without debug information that prints 1 and 3.
#
# Usage: check_handout.sh BUILD_DIR WORK_DIR   (run from the project's root)
#   BUILD_DIR  the windows build, which wrote the zip, handout-name.txt and
#              run-program.txt
#   WORK_DIR   made anew, to unpack into
set -euo pipefail

build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
unpacked=$(cd "$2" && pwd)

zip=$build/$(cat "$build/handout-name.txt")
unzip -q "$zip" -d "$unpacked"
failed=0
fail() {
    echo "FAIL: the hand-out ${zip##*/}: $*" >&2
    failed=1
}

documents=(LICENSE README.it.md README.md docs/reference.svg src/modifica.cpp)
contents=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' "${documents[@]}" modifica.exe | LC_ALL=C sort)
if [[ $contents != "$expected" ]]; then
    fail "it holds other files than it should:"
    diff -u --label "meant to hold" --label "holds" <(printf '%s\n' "$expected") \
        <(printf '%s\n' "$contents") >&2 || true
fi

# The source a class reads is the one the program was built from, and the
# lesson is this checkout's.
for document in "${documents[@]}"; do
    if [[ -f $unpacked/$document ]] && ! cmp -s "$document" "$unpacked/$document"; then
        fail "its $document differs from this checkout's"
    fi
done

# The targets of a Markdown document's links and pictures, one a line:
# inline [text](target) and ![text](target), reference definitions
# [name]: target, and HTML src= and href=, outside code.
link_targets() {
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            if (match(line, /^[ \t]*\[[^]]+\]:[ \t]*/)) {
                rest = substr(line, RLENGTH + 1)
                sub(/[ \t].*/, "", rest)
                print rest
            }
            while (match(line, /\]\([^) \t]+/)) {
                print substr(line, RSTART + 2, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
            }
            while (match(line, /(src|href)="[^"]+"/)) {
                target = substr(line, RSTART, RLENGTH)
                sub(/^[a-z]+="/, "", target)
                print substr(target, 1, length(target) - 1)
                line = substr(line, RSTART + RLENGTH)
            }
        }
    ' "$1"
}

# Where a link's target is in the unpacked folder: inside it, and there. The
# README's one link to the maintainers' document is for readers of the
# repository, so it is the one allowed to lead nowhere here.
links_to_maintainers=0
for document in README.md README.it.md; do
    [[ -f $unpacked/$document ]] || continue
    while IFS= read -r target; do
        case $target in
        *:* | '#'*) continue ;; # a web address or a place in the same page
        esac
        path=${target#<}
        path=${path%>}
        path=${path%%#*}
        path=${path%%\?*}
        if [[ $document == README.md && $path == CONTRIBUTING.md ]]; then
            links_to_maintainers=$((links_to_maintainers + 1))
            continue
        fi
        resolved=$(realpath -m "$unpacked/$(dirname "$document")/$path")
        if [[ $resolved != "$unpacked"/* ]]; then
            fail "$document links $target, outside the unpacked folder"
        elif [[ ! -e $resolved ]]; then
            fail "$document links $target, which the hand-out does not hold"
        fi
    done < <(link_targets "$unpacked/$document")
done
if ((links_to_maintainers > 1)); then
    fail "README.md links CONTRIBUTING.md $links_to_maintainers times; one is allowed, as the hand-out leaves it out"
fi

program=$unpacked/modifica.exe
if [[ -f $program ]]; then
    if x86_64-w64-mingw32-objdump -h "$program" | grep -q '\.debug'; then
        fail "its modifica.exe has debug sections"
    fi
    # The suite's expected lines, each ended as Windows ends a line of text.
    want_output=$(sed 's/$/\r/' tests/expected-stdout.txt | od -An -c | tr -s ' ')
    # As the build runs its own program (run-program.txt), but this one.
    mapfile -t run <"$build/run-program.txt"
    run[-1]=$program
    output=$("${run[@]}" | od -An -c | tr -s ' ')
    if [[ $output != "$want_output" ]]; then
        fail "its modifica.exe wrote:$output, not:$want_output"
    fi
fi

if ((failed)); then
    exit 1
fi
echo "handed out: $zip holds what it should, its links work inside it, and its modifica.exe prints 1 and 3 under Wine"
