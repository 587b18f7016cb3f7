#!/usr/bin/env bash
# A multi-config generator configures, builds and tests: the test preset with
# Ninja Multi-Config, the closest here to Visual Studio's own generator, into
# a fresh binary folder. Each configuration has its own run-program.txt,
# beside its own program.
#
# Usage: check_multi_config.sh WORK_DIR   (run from the project's root)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
build=$(cd "$1" && pwd)
commands=(
    "cmake --preset test -G 'Ninja Multi-Config' -B '$build'"
    "cmake --build '$build' --config Debug"
    "ctest --test-dir '$build' -C Debug --output-on-failure --no-tests=error"
)
for command in "${commands[@]}"; do
    echo "+ $command"
    if ! bash -c "$command" >"$build/last-command.log" 2>&1; then
        cat "$build/last-command.log"
        echo "FAIL: with Ninja Multi-Config: $command" >&2
        exit 1
    fi
done
grep -E '^(100% tests passed|[0-9]+% tests passed)' "$build/last-command.log"

for config in Debug Release; do
    program=$(tail -n 1 "$build/$config/run-program.txt")
    if [[ $program != "$build/$config/modifica" ]]; then
        echo "FAIL: $config/run-program.txt names $program, not $build/$config/modifica" >&2
        exit 1
    fi
done
if [[ ! -x $build/Debug/modifica ]]; then
    echo "FAIL: the Debug build has no program $build/Debug/modifica" >&2
    exit 1
fi
echo "multi-config: configured, built and tested; each configuration's run-program.txt names its own program"
