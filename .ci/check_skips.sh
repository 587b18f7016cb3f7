#!/usr/bin/env bash
# Where every tool the suite needs is installed, as in CI, no case may skip
# for want of one: a case may skip only for what its platform itself lacks,
# which it says as "skipped on PLATFORM: REASON" (skip_platform in
# tests/harness.sh). Reads the last test log of each BUILD.
#
# Usage: check_skips.sh BUILD...   (run from the project's root, after the suites)
set -euo pipefail

failed=0
for build in "$@"; do
    log=$build/Testing/Temporary/LastTest.log
    if [[ ! -f $log ]]; then
        echo "FAIL: $build has no test log: its suite has not run"
        failed=1
        continue
    fi
    # NAME, a tab and the line, for each case whose output says it skipped.
    skips=$(awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^skipped/ { print name "\t" $0 }' "$log")
    while IFS=$'\t' read -r name line; do
        if [[ -z $name ]]; then
            continue
        elif [[ $line == "skipped on "* ]]; then
            echo "$build: $name $line"
        else
            echo "FAIL: $build: $name skipped, though every tool it needs is installed here: $line"
            failed=1
        fi
    done <<<"$skips"
done
if ((failed)); then
    exit 1
fi
echo "no case skipped but for what its platform lacks"
