#!/usr/bin/env bash
# Where the suite's tools are missing, it reports the cases that need them
# skipped, each with its reason, and fails none.
#
# Usage: check_missing_tools.sh WORK_DIR   (run from the project's root, after
#                                           the release build)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)

# First a machine without timeout and strace, whose env has no long options
# (as on the BSDs).
no_tools=$work/no-tools
mkdir "$no_tools"
for tool in /usr/local/bin/* /usr/bin/* /bin/*; do
    case ${tool##*/} in timeout | strace | env) continue ;; esac
    [[ -e $no_tools/${tool##*/} ]] || ln -s "$tool" "$no_tools/"
done
cat >"$no_tools/env" <<'SH'
#!/bin/sh
case $1 in --*) echo "env: illegal option -- ${1#--}" >&2; exit 125 ;; esac
exec /usr/bin/env "$@"
SH
chmod +x "$no_tools/env"
echo "+ ctest --preset release, without timeout, strace or env's long options"
PATH=$no_tools ctest --preset release >/dev/null
for reason in "strace is not installed" "no working timeout command" "env has no --default-signal"; do
    if ! grep -q "skipped: $reason" build/release/Testing/Temporary/LastTest.log; then
        echo "FAIL: no case was skipped with the reason \"$reason\"" >&2
        exit 1
    fi
done
echo "skipped, each with its reason"

# Then a bash that cannot run the tests: configure and build still succeed,
# and the cases that need only CMake still run.
broken_bash=$work/broken-bash
skipping=$work/suite-skipped
mkdir "$broken_bash"
printf '#!/bin/sh\necho "bash: cannot run here" >&2\nexit 1\n' >"$broken_bash/bash"
chmod +x "$broken_bash/bash"
echo "+ configure, build and test with a bash that cannot run"
PATH=$broken_bash:$PATH cmake -S . -B "$skipping" -G Ninja >/dev/null
cmake --build "$skipping" >/dev/null
skipped=$(PATH=$broken_bash:$PATH ctest --test-dir "$skipping" -V)
if [[ $skipped != *"skipped: $broken_bash/bash cannot list the test cases (1): bash: cannot run here"* ]]; then
    printf '%s\n' "$skipped" >&2
    echo "FAIL: the bash cases were not reported skipped with their reason" >&2
    exit 1
fi
if [[ $skipped != *"output.to-file "*"Passed"* ]]; then
    printf '%s\n' "$skipped" >&2
    echo "FAIL: the cases that need only CMake did not run" >&2
    exit 1
fi
echo "the bash cases are skipped, with their reason, and the CMake cases run"
