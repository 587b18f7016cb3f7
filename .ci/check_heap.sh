#!/usr/bin/env bash
# The program makes no heap allocation of its own, static initialisation
# included, on success or on a failed write. What the C and C++ libraries
# allocate for themselves (the stdio buffer of standard output, the C++
# runtime's emergency pool) is not the program's, so the program is measured
# against a baseline built the same way that only writes the lines of
# tests/expected-stdout.txt, each as an int, as the program does:
# under valgrind, on each path, it may allocate no more blocks and no more
# bytes than the baseline, and valgrind finds no error in either.
#
# Usage: check_heap.sh WORK_DIR   (run from the project's root)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)

# Dynamically linked, as the README's direct compiler command builds it:
# valgrind sees the libraries' allocations only through their shared objects.
compile() { # SOURCE PROGRAM
    g++ -std=c++17 -O2 -o "$2" "$1"
}

{
    printf '#include <iostream>\n\nint main()\n{\n'
    while read -r line; do
        printf '    std::cout << %s << std::endl;\n' "$line"
    done <tests/expected-stdout.txt
    printf '}\n'
} >"$work/baseline.cpp"
compile "$work/baseline.cpp" "$work/baseline"
compile src/modifica.cpp "$work/modifica"

# Prints "BLOCKS BYTES" that PROGRAM allocates with its standard output on
# WHERE, and fails unless it ends with STATUS (any, for "-") and valgrind
# finds no error.
heap_usage() { # PROGRAM WHERE STATUS
    local name=${1##*/}.${2##*/} status=0
    valgrind --error-exitcode=99 --log-file="$work/$name.log" "$1" >"$2" 2>/dev/null || status=$?
    if ((status == 99)); then
        cat "$work/$name.log" >&2
        echo "FAIL: ${1##*/}, with standard output on $2: valgrind found an error" >&2
        return 1
    elif [[ $3 != - && $status != "$3" ]]; then
        echo "FAIL: ${1##*/} under valgrind, with standard output on $2: status $status, expected $3" >&2
        return 1
    fi
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs, [0-9,]* frees, \([0-9,]*\) bytes allocated.*/\1 \2/p' \
        "$work/$name.log" | tr -d ,
}

failed=0
# NAME|WHERE|STATUS: split at the bars, as WHERE may hold spaces.
for path in "success|$work/stdout|0" "full-device|/dev/full|1"; do
    IFS='|' read -r name where status <<<"$path"
    baseline=$(heap_usage "$work/baseline" "$where" -)
    usage=$(heap_usage "$work/modifica" "$where" "$status")
    read -r baseline_blocks baseline_bytes <<<"$baseline"
    read -r blocks bytes <<<"$usage"
    if [[ -z $blocks || -z $baseline_blocks ]] ||
        ((blocks > baseline_blocks || bytes > baseline_bytes)); then
        echo "FAIL: $name: the program allocates ${blocks:-?} blocks, ${bytes:-?} bytes;" \
            "the baseline ${baseline_blocks:-?} blocks, ${baseline_bytes:-?} bytes" >&2
        failed=1
    else
        echo "$name: $blocks blocks, $bytes bytes, as the baseline's $baseline_blocks and" \
            "$baseline_bytes; no valgrind error"
    fi
done
exit "$failed"
