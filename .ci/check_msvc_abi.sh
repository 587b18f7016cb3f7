#!/usr/bin/env bash
# Configures the program for the MSVC ABI with Debian's LLVM tools, and checks
# the compile and link command lines that CMake writes for it. Nothing is
# compiled: Microsoft's headers and libraries are not here, so this shows
# what each compiler would be asked to do, not that it succeeds.
#
# Usage: check_msvc_abi.sh WORK_DIR   (run from the project's root)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
failed=0

# Debian keeps clang-cl beside clang++, off PATH.
clang_cl=$(command -v clang-cl) ||
    clang_cl=$(dirname "$(readlink -f "$(command -v clang++)")")/clang-cl

# Windows tools from LLVM. An MSVC-ABI compiler cannot link here, so
# CMake's checks make static libraries instead of programs.
common=(
    -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
    -DCMAKE_LINKER=lld-link -DCMAKE_RC_COMPILER=llvm-rc -DCMAKE_MT=llvm-mt
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
)

# Prints the program's compile flags, link flags and the commands run after
# its link from DIR's build.ninja.
command_lines() { # DIR
    awk '
        /^build / { step = $0 ~ /modifica\.cpp\.obj:/ ? "compile" : $0 ~ /modifica\.exe:/ ? "link" : "" }
        step == "compile" && /^  FLAGS = / || step == "link" && /^  (LINK_FLAGS|POST_BUILD) = / { print }
    ' "$1/build.ninja"
}

# expect NAME STEP WORD...: the program's STEP (FLAGS, LINK_FLAGS or
# POST_BUILD) is exactly these words, in any order: every flag CMake or the
# project gives, so that one dropped, or one more, is seen.
expect() {
    local name=$1 step=$2 got want missing extra
    shift 2
    got=$(command_lines "$work/$name" | sed -n "s/^  $step = //p" | tr -s ' ' '\n' | sed '/^$/d' | sort)
    want=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$want" ]]; then
        missing=$(comm -23 <(echo "$want") <(echo "$got") | tr '\n' ' ')
        extra=$(comm -13 <(echo "$want") <(echo "$got") | tr '\n' ' ')
        echo "FAIL: $name: its $step are not the ones expected"
        [[ -z $missing ]] || echo "  missing: $missing"
        [[ -z $extra ]] || echo "  not expected: $extra"
        failed=1
    fi
}

# Prints NAME's command lines.
show() { # NAME
    echo "$1:"
    command_lines "$work/$1"
}

configure() { # NAME OPTION...
    local name=$1
    shift
    cmake -S . -B "$work/$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log"
        exit 1
    }
}

# clang-cl takes cl's options.
configure clang-cl -DCMAKE_CXX_COMPILER="$clang_cl" -DCMAKE_AR=llvm-lib \
    -DCMAKE_BUILD_TYPE=Release -DMODIFICA_STATIC=ON
show clang-cl
# CMake's Release flags for cl's command line; then the static runtime, the
# project's warnings and the standard. No GNU linker option.
expect clang-cl FLAGS /DWIN32 /D_WINDOWS /EHsc /O2 /Ob2 /DNDEBUG -MT /W4 /permissive- -std:c++17
expect clang-cl LINK_FLAGS /machine:x64 /INCREMENTAL:NO /subsystem:console
expect clang-cl POST_BUILD :

# GNU-style options, Microsoft's ABI: the static runtime, and none of the GNU linker's options.
configure clang-msvc-abi -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_COMPILER_TARGET=x86_64-pc-windows-msvc -DCMAKE_AR="$(command -v llvm-ar)" \
    -DCMAKE_BUILD_TYPE=Release -DMODIFICA_STATIC=ON
show clang-msvc-abi
expect clang-msvc-abi FLAGS -O3 -DNDEBUG -Xclang -flto-visibility-public-std -D_MT -Xclang \
    --dependent-lib=libcmt -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -std=c++17
expect clang-msvc-abi LINK_FLAGS -Xlinker /subsystem:console
expect clang-msvc-abi POST_BUILD :

# cl itself, sanitized: CMake is told that clang-cl is cl, which is not here,
# so that it writes the command lines it would write for cl. Beside it, as
# beside cl, a stand-in for the AddressSanitizer runtime DLL, which the
# build copies beside the program.
mkdir "$work/cl-bin"
ln -s "$clang_cl" "$work/cl-bin/clang-cl"
asan_runtime=$work/cl-bin/clang_rt.asan_dynamic-x86_64.dll
: >"$asan_runtime"
cat >"$work/cl.cmake" <<EOF
set(CMAKE_CXX_COMPILER "$work/cl-bin/clang-cl")
set(CMAKE_CXX_COMPILER_ID MSVC)
set(CMAKE_CXX_COMPILER_ID_RUN TRUE)
set(CMAKE_CXX_COMPILER_FORCED TRUE)
set(CMAKE_CXX_COMPILER_VERSION 19.38)
set(MSVC_VERSION 1938)
set(CMAKE_SIZEOF_VOID_P 8)
set(CMAKE_CXX_STANDARD_COMPUTED_DEFAULT 14)
set(CMAKE_CXX_COMPILE_FEATURES cxx_std_11 cxx_std_14 cxx_std_17)
set(CMAKE_CXX17_COMPILE_FEATURES cxx_std_17)
EOF
configure cl-sanitized --toolchain "$work/cl.cmake" -DCMAKE_AR=llvm-lib \
    -DCMAKE_BUILD_TYPE=Debug -DMODIFICA_SANITIZE=ON
show cl-sanitized
# CMake's Debug flags less /RTC1 and the incremental link, which cl's
# AddressSanitizer does not support.
expect cl-sanitized FLAGS /DWIN32 /D_WINDOWS /EHsc /Ob0 /Od -MDd -Zi /W4 /permissive- \
    /fsanitize=address -std:c++17
expect cl-sanitized LINK_FLAGS /debug /subsystem:console /INCREMENTAL:NO
# The runtime is copied into the program's own folder once it is linked.
# Its quotes left out: ninja quotes a path that holds a space.
post_build=$(command_lines "$work/cl-sanitized" | grep '^  POST_BUILD = ')
if [[ " ${post_build//\"/} " != *" copy_if_different $asan_runtime $work/cl-sanitized "* ]]; then
    echo "FAIL: cl-sanitized: the link does not copy $asan_runtime beside the program"
    failed=1
fi

# Where no runtime DLL lies beside the compiler, configure says so.
sed -i "s|$work/cl-bin/clang-cl|$clang_cl|" "$work/cl.cmake"
configure cl-sanitized-no-runtime --toolchain "$work/cl.cmake" -DCMAKE_AR=llvm-lib \
    -DCMAKE_BUILD_TYPE=Debug -DMODIFICA_SANITIZE=ON
show cl-sanitized-no-runtime
expect cl-sanitized-no-runtime FLAGS /DWIN32 /D_WINDOWS /EHsc /Ob0 /Od -MDd -Zi /W4 /permissive- \
    /fsanitize=address -std:c++17
expect cl-sanitized-no-runtime LINK_FLAGS /debug /subsystem:console /INCREMENTAL:NO
expect cl-sanitized-no-runtime POST_BUILD :
if ! grep -q 'no AddressSanitizer runtime DLL' "$work/cl-sanitized-no-runtime.log"; then
    echo "FAIL: cl-sanitized-no-runtime: configure did not warn that the runtime DLL is missing"
    failed=1
fi

exit "$failed"
