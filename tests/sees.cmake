# The tests harness.sees-FLAW.CASE: runs a harness, CMake's (harness.cmake)
# or bash's (cases.sh), on the case CASE with an impostor (impostor.cpp)
# for the program, and checks that it fails it with exactly the report
# that the impostor's one flaw calls for: that difference alone, with what
# was expected and what the impostor wrote shown in full. Any other report
# fails the test, one with a difference more (an impostor that printed
# other lines than those of expected-stdout.txt) as surely as one with
# none.
#
# Usage: cmake -D FLAW=NAME -D RUNNER=cmake|bash -D CASE=NAME -D PROGRAM=FILE
#              [-D COPIER=FILE] -D SETTINGS=FILE [-D WORK=DIR] [-D BASH=FILE] -P sees.cmake
#   FLAW      the impostor's flaw, as impostor.cpp names it (IMPOSTOR_FLAW_NAME)
#   PROGRAM   the impostor; COPIER, SETTINGS and WORK as harness.cmake takes them
#   BASH      the bash that runs cases.sh, for RUNNER bash

foreach(setting IN ITEMS FLAW RUNNER CASE PROGRAM SETTINGS)
    if(NOT DEFINED ${setting})
        message(FATAL_ERROR "sees.cmake: give ${setting} (see its first lines)")
    endif()
endforeach()
# MODIFICA_EMULATOR, MODIFICA_PLATFORM, MODIFICA_EXPECTED
include("${SETTINGS}")

# The report spells each line end out, and each line shows as "    LINE",
# or "    (nothing)" for no byte at all (modifica_show in compare.cmake).
if(MODIFICA_PLATFORM STREQUAL "windows")
    set(nl "\\r\\n")
    set(other_nl "\\n")
else()
    set(nl "\\n")
    set(other_nl "\\r\\n")
endif()
file(STRINGS "${MODIFICA_EXPECTED}" lines)
list(GET lines 0 first)
list(GET lines -1 last)
set(printed "")
set(other_ends "")
set(unchanged "")
foreach(line IN LISTS lines)
    list(APPEND printed "${line}${nl}")
    list(APPEND other_ends "${line}${other_nl}")
    list(APPEND unchanged "${first}${nl}")
endforeach()
set(no_last_end ${printed})
list(POP_BACK no_last_end)
list(APPEND no_last_end "${last}")

# Sets VARIABLE to the report that STREAM differs: it should have held the
# lines WANT and held the lines GOT, each a list of the lines as shown.
function(differs variable stream want got)
    set(report "FAIL: ${stream} differs\n")
    foreach(side IN ITEMS expected got)
        if(side STREQUAL "expected")
            set(shown ${want})
        else()
            set(shown ${got})
        endif()
        string(APPEND report "  ${side}:\n")
        foreach(line IN LISTS shown)
            string(APPEND report "    ${line}\n")
        endforeach()
        string(APPEND report "\n")
    endforeach()
    set(${variable} "${report}" PARENT_SCOPE)
endfunction()

# What each flaw must be reported as, and nothing more.
if(FLAW STREQUAL "by_value" OR FLAW STREQUAL "reads_input")
    differs(want "standard output" "${printed}" "${unchanged}")
elseif(FLAW STREQUAL "other_line_end")
    differs(want "standard output" "${printed}" "${other_ends}")
elseif(FLAW STREQUAL "no_last_line_end")
    differs(want "standard output" "${printed}" "${no_last_end}")
elseif(FLAW STREQUAL "says_something")
    differs(want "standard error" "(nothing)" "note: all is well${nl}")
elseif(FLAW STREQUAL "no_reason")
    differs(want "standard error" "modifica: cannot write to standard output: No space left on device${nl}"
        "modifica: cannot write to standard output${nl}")
elseif(FLAW STREQUAL "fails")
    set(want "FAIL: exit status 3, expected 0\n")
elseif(FLAW STREQUAL "one_write")
    # harness.sh's own comparison of the write calls, as diff -u shows it.
    # A line end spelled out is one byte, so a line's size is its length
    # without the backslashes.
    list(LENGTH printed count)
    set(want "FAIL: the trace of write calls on standard output and standard error differs\n")
    string(APPEND want "--- expected\n+++ got\n@@ -1,${count} +1 @@\n")
    foreach(line IN LISTS printed)
        string(REPLACE "\\" "" bytes "${line}")
        string(LENGTH "${bytes}" size)
        string(APPEND want "-write(stdout, \"${line}\", ${size}) = ${size}\n")
    endforeach()
    string(REPLACE ";" "" together "${printed}")
    string(REPLACE "\\" "" bytes "${together}")
    string(LENGTH "${bytes}" size)
    string(APPEND want "+write(stdout, \"${together}\", ${size}) = ${size}\n")
elseif(FLAW STREQUAL "leaves_a_file")
    set(want "FAIL: the program left files in its working directory:\n  left-behind.txt\n")
elseif(FLAW STREQUAL "leaves_a_folder")
    set(want "FAIL: the program left files in its working directory:\n  left-behind\n")
else()
    message(FATAL_ERROR "sees.cmake: no report is known for the flaw ${FLAW}")
endif()

if(RUNNER STREQUAL "cmake")
    set(harness "${CMAKE_COMMAND}" -D "CASE=${CASE}" -D "PROGRAM=${PROGRAM}")
    foreach(setting IN ITEMS COPIER WORK)
        if(DEFINED ${setting})
            list(APPEND harness -D "${setting}=${${setting}}")
        endif()
    endforeach()
    list(APPEND harness -D "SETTINGS=${SETTINGS}" -P "${CMAKE_CURRENT_LIST_DIR}/harness.cmake")
elseif(RUNNER STREQUAL "bash" AND DEFINED BASH)
    set(harness "${BASH}" "${CMAKE_CURRENT_LIST_DIR}/cases.sh" "${CASE}" "${MODIFICA_PLATFORM}"
        "${CMAKE_COMMAND}" ${MODIFICA_EMULATOR} "${PROGRAM}")
else()
    message(FATAL_ERROR "sees.cmake: RUNNER is cmake, or bash with BASH given, not ${RUNNER}")
endif()
execute_process(COMMAND ${harness}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
# The harness's verdict, a CMake error where CMake gives it, ends the report.
string(FIND "${report}" "CMake Error at " verdict)
if(verdict GREATER -1)
    string(SUBSTRING "${report}" 0 ${verdict} report)
endif()

# A harness that cannot run the case here skips it, saying why, and so does
# this test.
if(status EQUAL 77 AND report MATCHES "^skipped")
    message("${report}")
    return()
endif()
if(status EQUAL 0 OR NOT report STREQUAL want)
    if(report STREQUAL "")
        set(report "(no report)\n")
    endif()
    message("FAIL: the ${RUNNER} harness did not fail impostor-${FLAW} on ${CASE} with the one report its flaw calls for")
    message("expected, with a status other than 0:\n${want}")
    message("got, with status ${status}:\n${report}")
    message(FATAL_ERROR "harness.sees failed")
endif()
message("The ${RUNNER} harness failed impostor-${FLAW} on ${CASE} with the one report its flaw calls for:\n${report}")
