#!/usr/bin/env bash
# How the programs are linked: the Linux release program is static, and the
# Windows .exe needs no DLL but the system's own, so each runs as it is.
#
# Usage: check_linking.sh   (run from the project's root, after the release
#                            and windows builds)
set -euo pipefail

# Each build says where its program is, last in run-program.txt beside it.
release=$(tail -n 1 build/release/run-program.txt)
exe=$(tail -n 1 build/windows/run-program.txt)

# Static: no program interpreter, no shared library.
if readelf -l "$release" | grep -q 'program interpreter' ||
    readelf -d "$release" | grep -q '(NEEDED)'; then
    readelf -l -d "$release" >&2
    echo "FAIL: $release is linked dynamically" >&2
    exit 1
fi
echo "static: $release"

dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | LC_ALL=C sort)
if [[ $dlls != $'KERNEL32.dll\nmsvcrt.dll' ]]; then
    echo "FAIL: $exe needs the DLLs: ${dlls//$'\n'/ }" >&2
    exit 1
fi
echo "only the system's DLLs: $exe"
