#!/usr/bin/env bash
# The suite on every build, one build a part: the release program the Quick
# start built, Clang's test build and the Windows .exe under Wine (the Quick
# start ran the test build); and CONTRIBUTING's tables of the cases, against
# what CTest lists in the test and windows builds.
#
# Usage: suites.sh release|clang|windows|tables   (run from the project's
#        root: release and tables after quick_start.sh, tables after windows)
set -euo pipefail

# Every tool the suite needs is installed here, so no case of a suite may
# skip for want of one (.ci/check_skips.sh reads the suite's last log).
case ${1:-} in
release) ;;
clang | windows)
    cmake --workflow --preset "$1"
    bash .ci/check_skips.sh "build/$1"
    exit 0
    ;;
tables)
    python3 .ci/check_test_tables.py build/test build/windows
    exit 0
    ;;
*)
    echo "usage: suites.sh release|clang|windows|tables" >&2
    exit 2
    ;;
esac

release=$(ctest --preset release)
printf '%s\n' "$release"
# The cases in a German locale need packages that CI installs, so here they
# must run, not skip.
if [[ $(grep -cE 'unaffected\.extra-environment(\.write-fails)? \.+ +Passed' <<<"$release") != 2 ]]; then
    echo "FAIL: the German-locale cases did not both run and pass" >&2
    exit 1
fi
echo "ran in a German locale: unaffected.extra-environment and its write-fails"

# The suite's own programs are built by the fixture setup.test-programs (the
# targets it builds name them), and every case whose command names one must
# require it, or a case run alone (ctest -R), or before the fixture, would
# find no program to run.
read -r -d '' required <<'EOF' || true
import json, os, sys
tests = json.load(sys.stdin)["tests"]
setup = next(test["command"] for test in tests if test["name"] == "setup.test-programs")
programs = set(setup[setup.index("--target") + 1:])
def fixtures(test):
    return next((p["value"] for p in test.get("properties", []) if p["name"] == "FIXTURES_REQUIRED"), [])
def runs(test):
    return {os.path.splitext(os.path.basename(word.split("=", 1)[-1]))[0]
            for word in test.get("command", []) if "/" in word} & programs
missing = sorted(test["name"] for test in tests if runs(test) and "test-programs" not in fixtures(test))
for name in missing:
    print(f"FAIL: {name} runs one of the suite's own programs without requiring the fixture test-programs", file=sys.stderr)
used = sum(bool(runs(test)) for test in tests)
if missing or not used:
    sys.exit(f"FAIL: of {used} cases that run the suite's own programs, {len(missing)} do not require test-programs")
print(f"{used} cases run the suite's own programs, each requiring the fixture test-programs")
EOF
ctest --preset release --show-only=json-v1 | python3 -c "$required"
bash .ci/check_skips.sh build/release
