#!/usr/bin/env bash
# The suite on every build: the release program the Quick start built,
# Clang's test build and the Windows .exe under Wine (the Quick start ran the
# test build).
#
# Usage: suites.sh   (run from the project's root, after quick_start.sh)
set -euo pipefail

release=$(ctest --preset release)
printf '%s\n' "$release"
# The cases in a German locale need packages that CI installs, so here they
# must run, not skip.
if [[ $(grep -cE 'unaffected\.extra-environment(\.write-fails)? \.+ +Passed' <<<"$release") != 2 ]]; then
    echo "FAIL: the German-locale cases did not both run and pass" >&2
    exit 1
fi
echo "ran in a German locale: unaffected.extra-environment and its write-fails"

cmake --workflow --preset clang
cmake --workflow --preset windows
