#!/usr/bin/env bash
# Checks that once the program has closed standard output, nothing touches
# it again, not even the flush of the standard streams at exit: a stdio call
# on a closed stream is undefined behaviour, even where it happens to be
# harmless. The program is built with GNU's C++ library and with LLVM's, run
# under gdb, and every stdio call on stdout after fclose(stdout) is reported.
#
# Usage: check_closed_stdout.sh WORK_DIR   (run from the project's root)
set -euo pipefail

rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)

# After the program's own fclose returns, a breakpoint on each stdio output
# call that is given stdout (x86-64: the stream is its first, second or
# fourth argument).
cat >"$work/after-close.gdb" <<'GDB'
set pagination off
set confirm off
break fclose
run
finish
delete
break fflush if $rdi == (long)&_IO_2_1_stdout_
break fwrite if $rcx == (long)&_IO_2_1_stdout_
break fputc if $rsi == (long)&_IO_2_1_stdout_
break putc if $rsi == (long)&_IO_2_1_stdout_
break fputwc if $rsi == (long)&_IO_2_1_stdout_
break fputs if $rsi == (long)&_IO_2_1_stdout_
commands 2-7
  echo TOUCHED the closed standard output:\n
  backtrace 3
  continue
end
continue
GDB

failed=0
check() { # NAME COMPILER...
    local name=$1
    shift
    "$@" -std=c++17 -g -o "$work/$name" src/modifica.cpp
    gdb -q -batch -x "$work/after-close.gdb" --args "$work/$name" \
        >"$work/$name.log" 2>&1 </dev/null
    if ! grep -q 'exited normally' "$work/$name.log"; then
        cat "$work/$name.log"
        echo "FAIL: $name: the program did not run to a successful end under gdb"
        failed=1
    elif grep -q TOUCHED "$work/$name.log"; then
        grep -A3 TOUCHED "$work/$name.log"
        echo "FAIL: $name: standard output is used after it was closed"
        failed=1
    else
        echo "$name: nothing touches standard output after it is closed"
    fi
}
check libstdc++ g++
check libc++ clang++ -stdlib=libc++
exit "$failed"
