#!/usr/bin/env bash
# Draws the run step by step, with `cmake --workflow --preset steps`, for the
# program and for the two edits docs/step-by-step.md shows (number by value,
# and by pointer), each in a copy of the project, and checks every page: the trace
# gdb made (.ci/check_page.py trace), and the page as headless Chromium
# draws it at a step inside Modifica (python3 -m tools.chromium, read by
# check_page.py dom), with no error on its console and nothing loaded from
# the network, and as a reader walks through it with the keys, a button and
# the address, every step held to the trace in the light and the dark
# colour scheme (.ci/walk_page.py), and its Italian page, drawn from the
# same trace, walked too. It draws the small programs of tests/steps
# with tools/steps/draw.cmake and checks their memory and their ties
# (.ci/check_memory.py). Then it
# breaks pages, and the tracer, on purpose in each of the ways the checks
# are for, and fails if a check lets one through.
#
# The checks are jobs that run side by side, each with a Chromium profile
# folder of its own (two Chromiums cannot share one), at most
# STEPS_JOBS at once (half the processors, unless set: CI runs other
# stages beside this one); a job that
# needs another's page starts once that one has passed. Each job's output
# is printed whole when it ends, and the last line names each job that
# failed.
#
# Usage: check_steps.sh WORK_DIR   (run from the project's root, as root or not)
#        check_steps.sh --page KIND WORK_DIR
#   draws and checks just the page of KIND (reference, value or pointer),
#   and its Italian page
#        check_steps.sh --program NAME WORK_DIR
#   draws and checks just tests/steps/NAME.cpp, from a Linux build
#        check_steps.sh --wine-program NAME WORK_DIR
#   the same, from a Windows build under Wine
#        check_steps.sh --handout UNPACKED WORK_DIR
#   checks only the hand-out's pages, in its unpacked folder: steps.html,
#   steps-by-value.html and steps-by-pointer.html, drawn from Windows builds
#   under Wine, and their Italian pages (steps.it.html ...)
set -euo pipefail
# The checks import the package tools from the project's root, and leave no
# compiled module in it.
export PYTHONPATH=$PWD PYTHONDONTWRITEBYTECODE=1

mode=all only=""
case $1 in
--handout)
    mode=handout
    handout=$(cd "$2" && pwd)
    shift 2
    ;;
--page | --program | --wine-program)
    mode=${1#--}
    only=$2
    shift 2
    ;;
esac
if [[ $mode == page && ! $only =~ ^(reference|value|pointer)$ ]]; then
    echo "FAIL: --page takes reference, value or pointer, not $only" >&2
    exit 1
fi
if [[ $mode == *program && ! -f tests/steps/$only.cpp ]]; then
    echo "FAIL: --$mode takes the name of a program of tests/steps, not $only" >&2
    exit 1
fi
rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
checker=$PWD/.ci/check_page.py

# shellcheck source=.ci/copy_project.sh
source "$(dirname "${BASH_SOURCE[0]}")/copy_project.sh"

# The jobs: NAME, the job it waits for (or -), and its command, a function
# of this script and its words. A job's Chromium profile is $profile.
declare -A job_after job_command
jobs=()
profile=""
job() { # NAME AFTER COMMAND...
    jobs+=("$1")
    job_after[$1]=$2
    job_command[$1]=$(printf '%q ' "${@:3}")
}

# Runs the jobs, in their order as far as the jobs they wait for and the
# limit allow; fails, after all have ended, if any failed.
run_jobs() {
    local limit=${STEPS_JOBS:-$((($(nproc) + 1) / 2))} logs=$work/logs name after pid status log
    local -A running=() state=() started=()
    local pending=("${jobs[@]}") waiting failed=()
    mkdir -p "$logs"
    while true; do
        waiting=()
        for name in "${pending[@]}"; do
            after=${job_after[$name]}
            if [[ $after != - && ${state[$after]:-} != 0 && -n ${state[$after]:-} ]]; then
                echo "FAIL: $name: not run, as $after failed" >&2
                state[$name]=1
                failed+=("$name")
            elif [[ $after != - && -z ${state[$after]:-} ]] || ((${#running[@]} >= limit)); then
                waiting+=("$name")
            else
                log=$logs/${name//[^a-zA-Z0-9_.-]/-}
                # The subshell takes its own copy of profile.
                profile=$log.profile
                mkdir -p "$profile"
                (eval "${job_command[$name]}") >"$log.log" 2>&1 </dev/null &
                running[$!]=$name
                started[$name]=$EPOCHREALTIME
            fi
        done
        pending=("${waiting[@]}")
        ((${#running[@]})) || break
        status=0
        wait -n -p pid "${!running[@]}" || status=$?
        name=${running[$pid]}
        unset "running[$pid]"
        state[$name]=$status
        cat "$logs/${name//[^a-zA-Z0-9_.-]/-}.log"
        echo "(the check \"$name\" took $(awk -v a="${started[$name]}" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s)"
        if ((status)); then
            echo "FAIL: $name (status $status)" >&2
            failed+=("$name")
        fi
    done
    if ((${#failed[@]})); then
        echo "FAIL: steps: ${#failed[@]} of ${#jobs[@]} checks failed: $(printf '%s; ' "${failed[@]}")" >&2
        return 1
    fi
}

# The edits, as docs/step-by-step.md shows them (tools/steps/edit.py reads
# them), each run in a copy as a reader runs it, git restore and all.
edit() { # KIND COPY
    [[ $1 == reference ]] && return
    local commands
    commands=$(python3 tools/steps/edit.py commands "$1")
    if ! (cd "$2" && bash -e -c "$commands") >"$2.edit.log" 2>&1; then
        cat "$2.edit.log" >&2
        echo "FAIL: the by-$1 edit of docs/step-by-step.md fails: $commands" >&2
        return 1
    fi
    if cmp -s "$2/src/modifica.cpp" src/modifica.cpp; then
        echo "FAIL: the by-$1 edit of docs/step-by-step.md changes nothing: $commands" >&2
        return 1
    fi
}

# Writes OUT: IN with each sed EXPRESSION made in turn. A line of the program
# that has changed can leave an expression matching nothing, which fails here,
# naming it, and not later as a page that looks wrong.
edit_each() { # IN OUT EXPRESSION...
    local in=$1 out=$2 expression
    shift 2
    cp "$in" "$out.editing"
    for expression; do
        sed "$expression" "$out.editing" >"$out.next"
        if cmp -s "$out.editing" "$out.next"; then
            echo "FAIL: the edit $expression matches nothing in $in" >&2
            return 1
        fi
        mv "$out.next" "$out.editing"
    done
    mv "$out.editing" "$out"
}

# Opens PAGE at #step=STEP in headless Chromium (tools/chromium.py), with
# every host name unresolvable; leaves the DOM after the page's scripts in
# DOM and fails if anything reached the console.
draw() { # PAGE STEP DOM
    if ! python3 -m tools.chromium "file://$1#step=$2" "$profile" >"$3"; then
        echo "FAIL: chromium could not draw $1#step=$2, or the page wrote to the console" >&2
        return 1
    fi
}

# Checks PAGE for KIND, drawn on HOST (linux or wine): the trace, then the
# page drawn at the step inside Modifica, and walked through. OUTPUT is the
# program's output file, or - where there is none beside the page.
check_page() { # KIND PAGE OUTPUT HOST
    local step steps dom=$work/${2//\//_}
    read -r step steps < <(python3 "$checker" trace "$2" "$1" "$3" "$4") || return 1
    draw "$2" "$step" "$dom.$step.dom" || return 1
    python3 "$checker" dom "$dom.$step.dom" "$2" "$1" "$step" || return 1
    python3 .ci/walk_page.py "$2" "$profile" "$1" || return 1
    echo "$1: $steps steps traced as they should be, step $step drawn as it should be"
}

# PAGE's Italian page, walked with the Italian words, for KIND.
check_italian() { # KIND PAGE
    local italian=${2%.html}.it.html
    if ! python3 .ci/walk_page.py "$italian" "$profile" "$1"; then
        echo "FAIL: ${italian##*/}, ${2##*/} in Italian, is not as it should be" >&2
        return 1
    fi
}

if [[ $mode == handout ]]; then
    for kind in reference value pointer; do
        page=$handout/steps.html
        [[ $kind == reference ]] || page=$handout/steps-by-$kind.html
        if [[ ! -f $page ]]; then
            echo "FAIL: the hand-out has no ${page##*/}" >&2
            exit 1
        fi
        job "hand-out $kind" - check_page "$kind" "$page" - wine
        # Its Italian page, drawn from the same run.
        job "hand-out $kind in Italian" - check_italian "$kind" "$page"
    done
    run_jobs
    echo "steps: the hand-out's pages, drawn under Wine, as they should be"
    exit 0
fi

# The page of KIND, drawn by the steps workflow in its copy, and its
# Italian page written from the same trace; each is checked by a job of
# its own, as are the pages broken from it.
page_of() { # KIND
    echo "$work/$1/build/steps/steps.html"
}
output_of() { # KIND
    echo "$work/$1/build/steps/steps-work/program-output.txt"
}
draw_kind() { # KIND
    local copy=$work/$1 start=$EPOCHREALTIME
    if ! (cd "$copy" && cmake --workflow --preset steps) >"$work/$1.log" 2>&1; then
        cat "$work/$1.log" >&2
        echo "FAIL: cmake --workflow --preset steps, $1" >&2
        return 1
    fi
    python3 tools/steps/page.py "$copy/build/steps/steps-work/trace.json" "$copy/build/steps/steps.it.html" \
        "$copy/build/steps/steps-work/warnings.txt" "src/modifica.cpp, passo passo" it
    echo "$1: page made in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
}
kind_jobs() { # KIND
    job "the $1 page drawn" - draw_kind "$1"
    job "the $1 page" "the $1 page drawn" check_page "$1" "$(page_of "$1")" "$(output_of "$1")" linux
    job "the $1 page in Italian" "the $1 page drawn" check_italian "$1" "$(page_of "$1")"
}

# tests/steps/NAME.cpp, drawn by the command a learner uses
# (tools/steps/draw.cmake), with NAME.txt as its input where there is one;
# WINE is the -D WINE for a Windows build, or nothing.
program_page() { # NAME [WINE]
    echo "$work/memory/${2:+wine-}$1.html"
}
draw_program() { # NAME [WINE]
    local name=$1 input=() on=() page
    page=$(program_page "$@")
    [[ -e tests/steps/$name.txt ]] && input=(-D "INPUT=tests/steps/$name.txt")
    [[ -n ${2:-} ]] && on=(-D "WINE=$2")
    # MOST_SECONDS: time enough for a machine of two cores under load, where
    # a program of many steps under Wine (loops.cpp) has taken over 120 s;
    # these programs all end, so the limit only stops a tracer gone wrong.
    if ! cmake -D "SOURCE=tests/steps/$name.cpp" "${input[@]}" "${on[@]}" -D MOST_SECONDS=600 -D "PAGE=$page" \
        -D "WORK=${page%.html}" -P tools/steps/draw.cmake >"${page%.html}.log" 2>&1; then
        cat "${page%.html}.log" >&2
        echo "FAIL: tests/steps/$name.cpp could not be drawn${2:+ under Wine}" >&2
        return 1
    fi
}
# Its memory as the trace gives it, its ties in headless Chromium
# (check_memory.py), and, from a Linux build, the walk through it.
check_program() { # NAME [WINE]
    local page
    page=$(program_page "$@")
    python3 .ci/check_memory.py "$1" "$page" "$profile" | sed "s/\$/${2:+ (wine)}/"
    [[ -n ${2:-} ]] || python3 .ci/walk_page.py "$page" "$profile" >/dev/null
}
program_jobs() { # NAME [WINE]
    local after=- under=${2:+ under Wine}
    [[ -n ${2:-} ]] && after="a Wine prefix"
    job "tests/steps/$1.cpp drawn$under" "$after" draw_program "$@"
    job "tests/steps/$1.cpp$under" "tests/steps/$1.cpp drawn$under" check_program "$@"
}
mkdir "$work/memory"

# The Windows builds run under Wine in a Wine prefix of its own, made once
# before the jobs that use it, and its server stopped at the end.
wine="env;WINEPREFIX=$work/wine-prefix;WINEDEBUG=-all;/usr/lib/wine/wine64"
wine_prefix() {
    # Its first start may fail over a 32-bit helper, once the prefix is made.
    env WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    if [[ ! -d $work/wine-prefix/drive_c ]]; then
        echo "FAIL: wineboot made no Wine prefix in $work/wine-prefix" >&2
        return 1
    fi
    echo "a Wine prefix for the Windows builds"
}
trap 'env WINEPREFIX="$work/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

if [[ $mode == page ]]; then
    copy_project "$work/$only"
    edit "$only" "$work/$only"
    kind_jobs "$only"
    run_jobs
    exit 0
fi
if [[ $mode == program ]]; then
    program_jobs "$only"
    run_jobs
    exit 0
fi
if [[ $mode == wine-program ]]; then
    job "a Wine prefix" - wine_prefix
    program_jobs "$only" "$wine"
    run_jobs
    exit 0
fi
job "a Wine prefix" - wine_prefix

for kind in reference value pointer; do
    copy_project "$work/$kind"
    edit "$kind" "$work/$kind"
    kind_jobs "$kind"
done

# A reader who follows the page from the top makes the by-pointer edit
# after the by-value one: it must give the same program as on its own.
in_order=$work/in-order
copy_project "$in_order"
edit value "$in_order"
edit pointer "$in_order"
if ! cmp "$in_order/src/modifica.cpp" "$work/pointer/src/modifica.cpp"; then
    echo "FAIL: the by-pointer edit, made after the by-value one, gives another program" >&2
    exit 1
fi
echo "the edits in the page's order: by pointer after by value is by pointer"

# The hand-out's page, from the entry the hand-out calls, is the same file
# from copies at paths of other lengths, in another environment.
reproducible() {
    local place
    for place in "$work/handout-page/short" "$work/handout-page/a-copy-at-a-longer-path"; do
        mkdir -p "$place"
        git ls-files -z | xargs -0 cp --parents -t "$place"
        (cd "$place" && env EXTRA_SETTING="$place" TZ=Pacific/Kiritimati \
            cmake -D SOURCE=src/modifica.cpp -D STEP_OVER=CloseOutput -D FILL=OFF -D PAGE=handout-steps.html \
            -D WORK=handout-steps -P tools/steps/make_page.cmake >/dev/null)
    done
    cmp "$work/handout-page/short/handout-steps.html" "$work/handout-page/a-copy-at-a-longer-path/handout-steps.html"
    cmp "$work/handout-page/short/handout-steps.html" "$(page_of reference)"
    echo "reproducible: the page from make_page.cmake, from two copies, and from the steps workflow"
}
job "the page from other copies" "the reference page drawn" reproducible

# An edit that crashes, or whose line never ends, still gets its page, which
# says how the run ended, and the build does not wait for ever. The crash is
# the page's by-pointer edit, passed a null pointer; the loop adds to value
# and takes it back, for ever, in one line's code.
misbehaving=$work/misbehaving
mkdir "$misbehaving"
edit_each "$work/pointer/src/modifica.cpp" "$misbehaving/crash.cpp" 's/^    Modifica(&number);$/    Modifica(nullptr);/'
edit_each src/modifica.cpp "$misbehaving/loop.cpp" \
    's/^    value += \(.*\);$/    while (value != 0) { value += \1; value -= \1; }/'
# So too for a Windows build under Wine: the crash and the loop below.
misbehave() { # HOST HOW
    # The crash ends the run itself, long before its limit. The loop is cut
    # once it is well in, which under Wine on a busy machine takes a while:
    # a run cut before it reached Modifica's loop is drawn again with four
    # times the time, twice at most, saying so, and only then judged.
    local host=$1 how=$2 on=() seconds=300 tries=1 try
    [[ $host == wine ]] && on=(-D "WINE=$wine")
    if [[ $how == loop ]]; then
        seconds=10
        [[ $host == wine ]] && seconds=20
        tries=3
    fi
    for ((try = 1; try <= tries; try++)); do
        cmake -D MOST_SECONDS=$seconds -D "SOURCE=$misbehaving/$how.cpp" -D "PAGE=$misbehaving/$host-$how.html" \
            -D "WORK=$misbehaving/$host-$how" "${on[@]}" -P tools/steps/make_page.cmake >/dev/null
        # shellcheck disable=SC2016 # Python's, not the shell's
        if ((try == tries)) || ! python3 -B -c '
import sys
sys.path.insert(0, sys.argv[1])
import check_page
trace = check_page.read_trace(sys.argv[2])
last = trace["steps"][-1]
sys.exit(0 if trace["truncated"] and "value +=" not in trace["source"]["lines"][last["line"] - 1] else 1)
' "$(dirname "$checker")" "$misbehaving/$host-$how.html"; then
            break
        fi
        echo "the $how's run ($host) was cut after $seconds s, before it reached Modifica's loop; the machine" \
            "may be busy: drawn again, cut after $((seconds * 4)) s"
        seconds=$((seconds * 4))
    done
    python3 "$checker" end "$misbehaving/$host-$how.html" "$how"
    if [[ $how == loop ]]; then
        draw "$misbehaving/$host-$how.html" 1 "$misbehaving/$host-$how.dom"
        if ! grep -q "This run was cut short after $seconds seconds" "$misbehaving/$host-$how.dom"; then
            echo "FAIL: the page of a run cut short does not say so at its top ($host)" >&2
            return 1
        fi
    fi
    echo "a page for an edit that ends in a $how, as it should be ($host)"
}
for how in crash loop; do
    job "a $how, linux" - misbehave linux "$how"
    job "a $how, wine" "a Wine prefix" misbehave wine "$how"
done

# The small programs of tests/steps, drawn from Linux builds, and built for
# Windows and drawn under Wine: the same memory, from MinGW's gdb, its fill
# and its malloc and free.
for source in tests/steps/*.cpp; do
    name=$(basename "$source" .cpp)
    program_jobs "$name"
    program_jobs "$name" "$wine"
done

# Each way a page can be wrong, made from the good one; each must fail.
broken=$work/broken
mkdir "$broken"
break_page() { # NAME PYTHON-EXPRESSION-ON-text [KIND]
    local kind=${3:-reference}
    python3 -c 'import re, sys; text = open(sys.argv[1], encoding="utf-8").read(); new = eval(sys.argv[3])
if new == text: sys.exit("no change: " + sys.argv[3])
open(sys.argv[2], "w", encoding="utf-8").write(new)' "$(page_of "$kind")" "$broken/$1.html" "$2"
    if check_page "$kind" "$broken/$1.html" "$(output_of "$kind")" linux >"$broken/$1.log" 2>&1; then
        cat "$broken/$1.log" >&2
        echo "FAIL: the checks passed a page that $1" >&2
        return 1
    fi
    echo "caught, a page that $1: $(grep -m 1 FAIL "$broken/$1.log")"
}
page_break() { # NAME PYTHON-EXPRESSION-ON-text [KIND]
    job "a page that $1" "the ${3:-reference} page drawn" break_page "$@"
}
page_break "marks two lines" \
    'text.replace("item.setAttribute(\"aria-current\", \"true\");", "item.setAttribute(\"aria-current\", \"true\"); lineItems[0].setAttribute(\"aria-current\", \"true\");")'
page_break "has no refers_to" 'text.replace("\"refers_to\":", "\"was_refers_to\":")'
page_break "throws" 'text.replace("\"use strict\";", "\"use strict\"; undefinedFunction();", 1)'
page_break "loads a picture from the network" \
    'text.replace("<body>", "<body><img src=\"https://example.invalid/a.png\" alt=\"\">")'
page_break "leaves the last step's line marked" \
    'text.replace("lineItems.forEach(function (item) { item.removeAttribute(\"aria-current\"); });", "")'
page_break "ignores the arrow keys" 'text.replace("event.key === \"ArrowRight\"", "event.key === \"Right\"")'
page_break "keeps the first step in its address" 'text.replace("if (location.hash !== wanted) location.replace(wanted);", "")'
page_break "shows the final output at every step" \
    'text.replace("printed.textContent = step.printed", "printed.textContent = steps[steps.length - 1].printed")'
page_break "records no output in its trace" 're.sub(r"\"printed\":\"[^\"]*\"", "\"printed\":\"\"", text)'
page_break "squeezes the source in a narrow window" 'text.replace("@media (max-width: 800px)", "@media (max-width: 1px)")'
page_break "draws the tie through its own mark" 'text.replace("const x1 = a.right - origin.left", "const x1 = a.left - origin.left")'
page_break "draws value as a box of its own" 'text.replace("if (\"refers_to\" in entry) {", "if (false) {")'
page_break "names another register" 'text.replace("\"name\":\"rdi\"", "\"name\":\"rsi\"")'
page_break "draws no register" 'text.replace("(frame.registers || []).forEach", "[].forEach")'
page_break "says it was drawn under Wine" 'text.replace("\"drawn_from\":\"linux\"", "\"drawn_from\":\"wine\"")'
page_break "does not call the copy a copy" 'text.replace("copyOf: \"a copy of {0}", "copyOf: \"a value of {0}")' value
page_break "does not say whose address the pointer holds" \
    'text.replace("holdsAddress: \"holds {0}\x27s address", "holdsAddress: \"holds {0} at an address")' pointer
# Each way the drawing of memory can be wrong, made from a good page of
# tests/steps; each must fail.
break_memory() { # NAME PROGRAM PYTHON-EXPRESSION-ON-text
    python3 -c 'import re, sys; text = open(sys.argv[1], encoding="utf-8").read(); new = eval(sys.argv[3])
if new == text: sys.exit("no change: " + sys.argv[3])
open(sys.argv[2], "w", encoding="utf-8").write(new)' "$work/memory/$2.html" "$broken/$2-$1.html" "$3"
    if python3 .ci/check_memory.py "$2" "$broken/$2-$1.html" "$profile" >"$broken/$2-$1.log" 2>&1 &&
        python3 .ci/walk_page.py "$broken/$2-$1.html" "$profile" >>"$broken/$2-$1.log" 2>&1; then
        cat "$broken/$2-$1.log" >&2
        echo "FAIL: the checks passed a page of $2 that $1" >&2
        return 1
    fi
    echo "caught, a page of $2 that $1: $(grep -m 1 FAIL "$broken/$2-$1.log")"
}
memory_break() { # NAME PROGRAM PYTHON-EXPRESSION-ON-text
    job "a page of $2 that $1" "tests/steps/$2.cpp drawn" break_memory "$@"
}
# What the trace says: one break for each of its fields on memory.
memory_break "has no cells" point 'text.replace("\"cells\":", "\"parts\":")'
memory_break "has no heap" heap 'text.replace("\"heap\":", "\"blocks\":")'
memory_break "calls nothing uninitialised" uninitialised 'text.replace("\"initialised\":false", "\"initialised\":true")'
memory_break "calls nothing dangling" dangling 'text.replace("\"dangling\":true", "\"dangling\":false")'
memory_break "numbers no call" recursion 're.sub(r"\"call\":\d+", "\"call\":1", text)'
memory_break "gives no temporary" temporary 're.sub(r",\"temporaries\":\[[^]]*\]", "", text)'
memory_break "ties py to p.x" point \
    're.sub(r"(\"name\":\"py\",\"type\":\"int&\",\"address\":\"0x[0-9a-f]+\",\"refers_to\":\"0x[0-9a-f]+)4(?=\")", r"\g<1>0", text)'
# What the page draws: one break for each kind of tie.
memory_break "draws the fields at their struct's address" point \
    'text.replace("drawEntry(cells, cell, key", "drawEntry(cells, entry.type.endsWith(\"]\") ? cell : Object.assign({}, cell, { address: entry.address }), key")'
memory_break "draws the elements at their array's address" point \
    'text.replace("drawEntry(cells, cell, key", "drawEntry(cells, entry.type.endsWith(\"]\") ? Object.assign({}, cell, { address: entry.address }) : cell, key")'
memory_break "draws the heap after its ties" heap \
    'text.replace("    if (step.heap && step.heap.length) heapArea.appendChild(drawHeap(step, old, names, ties));\n", "").replace("    drawnTies = ties;", "    if (step.heap && step.heap.length) heapArea.appendChild(drawHeap(step, old, names, ties));\n    drawnTies = ties;")'
memory_break "draws the elements of a vector after its ties" vector \
    'text.replace("    if (step.heap && step.heap.length) heapArea.appendChild(drawHeap(step, old, names, ties));\n", "").replace("    drawnTies = ties;", "    if (step.heap && step.heap.length) heapArea.appendChild(drawHeap(step, old, names, ties));\n    drawnTies = ties;")'
memory_break "draws no temporary" temporary 'text.replace("(frame.temporaries || []).forEach(function (temporary) {\n      drawEntry", "([]).forEach(function (temporary) {\n      drawEntry")'
memory_break "ties a dangling pointer to what lies at its address now" dangling 'text.replace("    if (tie.dangling) {\n      const gone", "    if (false) {\n      const gone")'
memory_break "ties a pointer to freed memory to what lies there now" heap 'text.replace("    if (tie.dangling) {\n      const gone", "    if (false) {\n      const gone")'
memory_break "ties a struct's pointer to its first field" point \
    'text.replace("return found.find(function (candidate) { return bareType(candidate.dataset.type || \"\") === wanted; }) || found[0] || null;", "return found[found.length - 1] || null;")'
memory_break "shows no ? for a box not yet written" uninitialised \
    'text.replace("return entry.initialised === false ? \"?\" : \"size\" in entry", "return \"size\" in entry")'
memory_break "marks a change against the step before only" point \
    'text.replace("if (last.has(key)) before[index].set(key, last.get(key));", "if (index > 0) eachBox(steps[index - 1], function (e, k) { if (k === key) before[index].set(key, e); });")'
memory_break "says a vector's size in English on the Italian page" vector 'text.replace("size: \"dimensione {0}\"", "size: \"size {0}\"")'
memory_break "shares a column between two ties" point 'text.replace("const x = right + 10 + 9 * lane;", "const x = right + 10;")'

# Each way the tracer can be wrong, in a copy of tools/steps whose trace.py
# has the fault; the program drawn with it must fail its check.
break_tracer() { # NAME PROGRAM PYTHON-EXPRESSION-ON-text [wine]
    local tools=$broken/tracer-$2-${1// /-} on=()
    [[ ${4:-} == wine ]] && on=(-D "WINE=$wine")
    mkdir -p "$tools/tools/steps"
    cp tools/__init__.py "$tools/tools/"
    cp tools/steps/* "$tools/tools/steps/"
    python3 -c 'import re, sys; text = open(sys.argv[1], encoding="utf-8").read(); new = eval(sys.argv[2])
if new == text: sys.exit("no change: " + sys.argv[2])
open(sys.argv[1], "w", encoding="utf-8").write(new)' "$tools/tools/steps/trace.py" "$3"
    local input=()
    [[ -e tests/steps/$2.txt ]] && input=(-D "INPUT=tests/steps/$2.txt")
    if cmake -D "SOURCE=tests/steps/$2.cpp" "${input[@]}" "${on[@]}" -D MOST_SECONDS=120 -D "PAGE=$tools/$2.html" \
        -D "WORK=$tools/work" \
        -P "$tools/tools/steps/draw.cmake" >"$tools.log" 2>&1 &&
        python3 .ci/check_memory.py "$2" "$tools/$2.html" "$profile" >>"$tools.log" 2>&1; then
        cat "$tools.log" >&2
        echo "FAIL: the checks passed a tracer that $1" >&2
        return 1
    fi
    echo "caught, a tracer that $1: $(grep -m 1 -e FAIL -e Error "$tools.log")"
}
tracer_break() { # NAME PROGRAM PYTHON-EXPRESSION-ON-text [wine]
    local after=-
    [[ ${4:-} == wine ]] && after="a Wine prefix"
    job "a tracer that $1${4:+ (wine)}" "$after" break_tracer "$@"
}
tracer_break "steps over CloseOutput by its name" input \
    'text.replace("FUNCTIONS_STEPPED_OVER = [name for", "FUNCTIONS_STEPPED_OVER = [\"CloseOutput\"] + [name for")'
tracer_break "gives the program no input" input \
    'text.replace("Terminal(output, pathlib.Path(input_path).read_bytes() if input_path else b\"\")", "Terminal(output)")'
tracer_break "shows the compiler's own variables" vector \
    'text.replace("            if symbol.name.startswith(\"__\") and not (symbol.is_argument and symbol.name == CLOSURE):\n                continue\n", "")'
tracer_break "hides a for's variable on its header" vector 'text.replace(" or (symbol.name, symbol.line) in shown):", "):")'
tracer_break "makes two returns one step" recursion 'text.replace(" or frame.pc() in _return_stops else []", " else []")'
tracer_break "does not watch free" heap 'text.replace("            Release(f\"*{int(gdb.parse_and_eval(\x27&free\x27)):#x}\", internal=True)\n", "")'
tracer_break "reads a vector's buffer as no heap block" vector 'text.replace("        elif is_vector(type_):\n            impl", "        elif False:\n            impl")'
tracer_break "draws no cells for a Windows program" point \
    'text.replace("def has_cells(type_):\n", "def has_cells(type_):\n    if gdb.current_progspace().filename.endswith(\".exe\"):\n        return False\n")' wine
tracer_break "reads free's argument from Linux's register under Wine" heap \
    'text.replace("argument = \"\x24rcx\" if windows else \"\x24rdi\"", "argument = \"\x24rdi\"")' wine
tracer_break "gives a Windows program no input" input \
    'text.replace("open(input_path or os.devnull, \"rb\")", "open(os.devnull, \"rb\")")' wine
tracer_break "forgets the frames that have returned" dangling 'text.replace("                self.gone.insert(0, (function, call))", "                pass")'

# An edit that does not compile leaves no page: not the one of the run
# before, in a copy of its own that has drawn the page once.
no_compile() {
    local copy=$work/no-compile
    copy_project "$copy"
    if ! (cd "$copy" && cmake --workflow --preset steps) >"$work/no-compile-first.log" 2>&1; then
        cat "$work/no-compile-first.log" >&2
        echo "FAIL: cmake --workflow --preset steps, before the edit that does not compile" >&2
        return 1
    fi
    edit_each "$copy/src/modifica.cpp" "$copy/src/modifica.cpp" 's/^    value += .*;$/    value += ;/'
    if (cd "$copy" && cmake --workflow --preset steps) >"$work/no-compile.log" 2>&1; then
        echo "FAIL: the steps workflow passed a source that does not compile" >&2
        return 1
    fi
    if [[ -e $copy/build/steps/steps.html ]]; then
        echo "FAIL: a build that failed left the page of the run before it" >&2
        return 1
    fi
    echo "an edit that does not compile: the build fails, and leaves no page"
}
job "an edit that does not compile" - no_compile

# Not run_jobs || ...: that would turn off set -e in every job.
run_jobs
echo "steps: every page as it should be, and every broken one caught"
