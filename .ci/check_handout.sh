#!/usr/bin/env bash
# Unpacks the hand-out and checks it as a class receives it: just the files
# it is meant to hold, the very source and documents of this checkout, its
# pages as a browser shows them (.ci/handout_pages.py: pictures that load,
# links that lead to a file and a place of the folder, answers folded), and
# a program without debug information that prints the lines of
# tests/expected-stdout.txt.
#
# Usage: check_handout.sh BUILD_DIR WORK_DIR   (run from the project's root)
#   BUILD_DIR  the windows build, which wrote the zip, handout-name.txt and
#              run-program.txt
#   WORK_DIR   made anew, to unpack into
#        check_handout.sh --pages WORK_DIR [--steps]
#              just the pages, of a hand-out written from this tree into
#              WORK_DIR with a stand-in for the program and no step pages,
#              in seconds: their links, blocks and commands, not run; with
#              --steps, with step pages drawn on Linux, and how the pages
#              lead to them and back (not what the lesson's programs print)
set -euo pipefail

if [[ ${1:-} == --pages ]]; then
    rm -rf "$2"
    mkdir -p "$2/stand-in"
    work=$(cd "$2" && pwd)
    cp src/modifica.cpp "$work/stand-in/modifica.exe"
    steps=() pages=(--without-step-pages)
    if [[ ${3:-} == --steps ]]; then
        # The step pages drawn on Linux, which is quicker than under Wine:
        # the program, its two edits and the programs of the README in
        # either language (not those of docs/), side by side.
        draw() { # KIND
            local source=$PWD/src/modifica.cpp page=$work/steps/steps.html
            if [[ $1 != reference ]]; then
                PYTHONPATH=. python3 tools/steps/edit.py apply "$1" "$PWD" "$work/steps/by-$1" >/dev/null
                source=$work/steps/by-$1/src/modifica.cpp page=$work/steps/steps-by-$1.html
            fi
            cmake -D "SOURCE=$source" -D SOURCE_NAME=src/modifica.cpp -D STEP_OVER=CloseOutput -D FILL=OFF \
                -D "PAGE=$page" -D "WORK=$work/steps/$1-work" -D "TITLE=modifica, step by step: $1" \
                -D "TITLE_IT=modifica, passo passo: $1" -D MOST_SECONDS=300 -P tools/steps/make_page.cmake >/dev/null
        }
        mkdir -p "$work/steps"
        for kind in reference value pointer; do
            draw "$kind" &
        done
        PYTHONPATH=. python3 tools/steps/lesson_pages.py "$PWD" "$work/steps/lesson" cmake - -- README*.md
        wait
        steps=(-D "STEPS_PAGES=$work/steps/steps.html;$work/steps/steps-by-value.html;$work/steps/steps-by-pointer.html"
            -D "LESSON_PAGES=$work/steps/lesson/pages.txt")
        pages=(--linux-step-pages)
    fi
    SOURCE_DATE_EPOCH=1700000000 cmake -D "PROGRAM=$work/stand-in/modifica.exe" -D "SOURCE_DIR=$PWD" \
        -D "ZIP=$work/handout.zip" "${steps[@]}" -P cmake/handout.cmake
    unzip -q "$work/handout.zip" -d "$work/unpacked"
    # One folder of its own, named after the zip.
    if unzip -Z1 "$work/handout.zip" | grep -v '^handout/' >&2; then
        echo "FAIL: the hand-out written from this tree holds the files above outside its one folder handout/" >&2
        exit 1
    fi
    if ! PYTHONPATH=. python3 .ci/handout_pages.py "${pages[@]}" "$work/unpacked/handout"; then
        echo "FAIL: the hand-out written from this tree: its pages do not work as they should (above)" >&2
        exit 1
    fi
    exit 0
fi

build=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)

zip=$build/$(cat "$build/handout-name.txt")
unzip -q "$zip" -d "$work"
failed=0
fail() {
    echo "FAIL: the hand-out ${zip##*/}: $*" >&2
    failed=1
}
# Unpacked anywhere, by "Extract here" too, it makes one folder of its own,
# named after the zip, and spills nothing beside it.
folder=$(basename "$zip" .zip)
unpacked=$work/$folder
outside=$(unzip -Z1 "$zip" | grep -v "^$folder/" || true)
if [[ -n $outside ]]; then
    fail "it holds files outside its one folder $folder/: $(echo "$outside" | head -3 | tr '\n' ' ')"
fi
mkdir -p "$unpacked"

# Every lesson document and picture of the checkout, each Markdown document
# with its page, the start page and the program, the step-by-step pages
# that a build on Linux draws under Wine, each linked from the start page,
# and what the release and test workflows need: the build, the test suite
# and the presets (compared below). The step pages of the lesson's programs
# are those that .ci/handout_pages.py finds linked from beside their blocks,
# one for each program the lesson runs, and no other. Each step page has
# its Italian page beside it (NAME.it.html), linked from the start page too.
shopt -s nullglob
documents=(LICENSE src/modifica.cpp README*.md docs/*.md docs/*.svg CMakeLists.txt tests/*)
shopt -u nullglob
# The suite's own files, not its folders (tests/steps: the tracer's programs).
for index in "${!documents[@]}"; do
    [[ -d ${documents[index]} ]] && unset "documents[index]"
done
documents=("${documents[@]}")
expected=("${documents[@]}" index.html modifica.exe CMakePresets.json)
for document in "${documents[@]}"; do
    [[ $document == *.md ]] && expected+=("${document%.md}.html")
done
step_pages=(steps.html steps-by-value.html steps-by-pointer.html
    steps.it.html steps-by-value.it.html steps-by-pointer.it.html)
expected+=("${step_pages[@]}")
while IFS= read -r page; do
    expected+=("$page")
done < <(cd "$unpacked" && find . -maxdepth 1 -name 'steps-*.html' | sed 's|^\./||' |
    grep -vxF -e steps-by-value.html -e steps-by-pointer.html \
        -e steps-by-value.it.html -e steps-by-pointer.it.html)
for page in "${step_pages[@]}"; do
    if [[ -f $unpacked/index.html ]] && ! grep -q "href=\"$page\"" "$unpacked/index.html"; then
        fail "its start page does not link the step-by-step page $page"
    fi
done
# The pages' Run (tools/run_in_page.py): its page script, the compiler's
# JavaScript, the compiler's files in as many parts as their size makes, and
# the licences of what it ships.
expected+=(run/run.js run/clang.js)
for licence in tools/run_in_page_licences/*; do
    expected+=("run/${licence##*/}")
done
while IFS= read -r part; do
    expected+=("$part")
done < <(cd "$unpacked" && find run -name '*.js' 2>/dev/null | grep -E '^run/llvm-(core[0-9]*-wasm|resources-tar)-[0-9]+\.js$')
contents=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected_list=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [[ $contents != "$expected_list" ]]; then
    fail "it holds other files than it should:"
    diff -u --label "meant to hold" --label "holds" <(printf '%s\n' "$expected_list") \
        <(printf '%s\n' "$contents") >&2 || true
fi

# The source a class reads is the one the program was built from, and the
# lesson is this checkout's.
for document in "${documents[@]}"; do
    if [[ -f $unpacked/$document ]] && ! cmp -s "$document" "$unpacked/$document"; then
        fail "its $document differs from this checkout's"
    fi
done

# The presets less those that need Linux, and no other difference.
if [[ -f $unpacked/CMakePresets.json ]] &&
    ! python3 .ci/check_handout_presets.py CMakePresets.json "$unpacked/CMakePresets.json"; then
    fail "its CMakePresets.json is not the checkout's with just the Linux presets left out (above)"
fi

if ! PYTHONPATH=. python3 .ci/handout_pages.py --run-program "$build/run-program.txt" "$unpacked"; then
    fail "its pages do not work as they should (above)"
fi
# The step-by-step pages, as the steps check holds those of a Linux build.
if ! bash .ci/check_steps.sh --handout "$unpacked" "$unpacked-steps"; then
    fail "its step-by-step pages are not as they should be (above)"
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

# The pages of the lesson's programs broken in a copy, each in its own way:
# a page left out, the link beside a block gone (in either language), a
# page drawn from another block, a run that ended with another status; and
# the Italian step pages: one that says it is English, a button left in
# English, the Italian lesson linking an English step page. The check must
# name each.
mapfile -t lesson_pages < <(cd "$unpacked" && find . -maxdepth 1 -name 'steps-*.html' ! -name '*.it.html' |
    sed 's|^\./||' | grep -vxF -e steps-by-value.html -e steps-by-pointer.html | LC_ALL=C sort)
if ((${#lesson_pages[@]} < 5)); then
    fail "it holds ${#lesson_pages[@]} pages of the lesson's programs, too few to break four of them"
else
    broken=$unpacked-broken
    rm -rf "$broken"
    cp -a "$unpacked" "$broken"
    left_out=${lesson_pages[0]} unlinked=${lesson_pages[1]} swapped=${lesson_pages[2]} failing=${lesson_pages[4]}
    rm "$broken/$left_out"
    for name in "$unlinked" "${unlinked%.html}.it.html"; do
        while IFS= read -r page; do
            sed -i "/<p class=\"step-through\"><a href=\"\(\.\.\/\)*${name}\"/d" "$page"
        done < <(grep -rlF --include='*.html' "$name\"" "$broken")
    done
    cp "$unpacked/${lesson_pages[3]}" "$broken/$swapped"
    sed -i 's/"exit_status":0/"exit_status":1/' "$broken/$failing"
    sed -i 's/<html lang="it">/<html lang="en">/' "$broken/steps-by-pointer.it.html"
    sed -i 's/Successivo &rarr;/Next \&rarr;/' "$broken/steps-by-value.it.html"
    sed -i 's/href="steps\.it\.html"/href="steps.html"/' "$broken/README.it.html"
    PYTHONPATH=. python3 .ci/handout_pages.py "$broken" >"$broken.log" 2>&1 || true
    for page in "$left_out" "$unlinked" "$swapped" "$failing" 'steps-by-pointer.it.html: says its language is "en"' \
        'steps-by-value.it.html: its next reads "Next' 'README.it.html: links steps.html, a step page in en'; do
        if ! grep -v '^opened ' "$broken.log" | grep -qF "$page"; then
            cat "$broken.log" >&2
            fail "a break went unnoticed by .ci/handout_pages.py, which does not say: $page"
        fi
    done
    echo "caught: $left_out left out, the link to $unlinked gone, $swapped drawn from another block," \
        "$failing ending with status 1, steps-by-pointer.it.html saying it is English, an English button" \
        "in steps-by-value.it.html, README.it.html linking steps.html"
fi

if ((failed)); then
    exit 1
fi
echo "handed out: $zip holds what it should, its pages work in Chromium, and its modifica.exe prints the lines of tests/expected-stdout.txt under Wine"
