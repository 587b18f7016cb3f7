# Runs one case of cases.cmake and has compare.cmake judge all that a caller
# can see of the program: the exit status, standard output and standard
# error, each byte for byte, and its working directory, which starts empty
# and must stay empty. It needs nothing but CMake, so these cases run
# wherever the program builds.
#
# Usage: cmake -D CASE=NAME -D PROGRAM=FILE [-D COPIER=FILE] -D SETTINGS=FILE -P harness.cmake
#   PROGRAM   the built program
#   COPIER    the test build's copy-input, which copies its input to its
#             output: for a case that pipes the program's output
#   SETTINGS  the build's suite-settings.cmake (written by tests/CMakeLists.txt)
#   WORK      optional: the folder for the case's files, if not its own name's
# A case prints "skipped: REASON" and succeeds where it cannot run; it fails
# with a message naming what differs.
#
# tests/CMakeLists.txt includes this file too, with MODIFICA_LISTING set: the
# rows of cases.cmake then only name the cases.

# The words a row of cases.cmake may hold; see there.
set(modifica_case_flags CLEAR_ENVIRONMENT PIPE)
set(modifica_case_values INPUT PROGRAM_NAME)
set(modifica_case_lists ARGS SET NEEDS)

# One case, NAME, as it stands.
function(modifica_case name)
    cmake_parse_arguments(PARSE_ARGV 1 case
        "${modifica_case_flags}" "${modifica_case_values}" "${modifica_case_lists}")
    modifica_take_case("${name}" to-file)
endfunction()

# A condition that must change nothing: two cases, unaffected.NAME writes to
# a file and must succeed as always, unaffected.NAME.write-fails writes to a
# full device and must fail as always, with the same status and report.
function(modifica_condition name)
    cmake_parse_arguments(PARSE_ARGV 1 case
        "${modifica_case_flags}" "${modifica_case_values}" "${modifica_case_lists}")
    modifica_take_case("unaffected.${name}" to-file)
    modifica_take_case("unaffected.${name}.write-fails" write-fails)
endfunction()

# Lists the case, or runs it if it is the one asked for.
macro(modifica_take_case name output)
    if(case_UNPARSED_ARGUMENTS OR case_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "case ${name}: cannot read \"${case_UNPARSED_ARGUMENTS}${case_KEYWORDS_MISSING_VALUES}\"")
    endif()
    if(MODIFICA_LISTING)
        set_property(GLOBAL APPEND PROPERTY modifica_cases "${name}")
        # A case that pipes the output needs copy-input built.
        set(needs ${case_NEEDS})
        if(case_PIPE)
            list(APPEND needs test-programs)
        endif()
        set_property(GLOBAL PROPERTY "modifica_needs_${name}" "${needs}")
        set_property(GLOBAL PROPERTY "modifica_program_name_${name}" "${case_PROGRAM_NAME}")
    elseif("${name}" STREQUAL "${CASE}")
        set_property(GLOBAL PROPERTY modifica_case_found TRUE)
        modifica_run_case(${output})
    endif()
endmacro()

if(MODIFICA_LISTING)
    return()
endif()

# --- running the case asked for -----------------------------------------------

foreach(setting IN ITEMS CASE PROGRAM SETTINGS)
    if(NOT DEFINED ${setting})
        message(FATAL_ERROR "usage: cmake -D CASE=NAME -D PROGRAM=FILE [-D COPIER=FILE] -D SETTINGS=FILE [-D WORK=DIR] -P harness.cmake")
    endif()
endforeach()
# MODIFICA_EMULATOR, MODIFICA_PLATFORM, MODIFICA_WORK, MODIFICA_LOCALES, MODIFICA_EXPECTED
include("${SETTINGS}")

# The judge of a run, for both harnesses.
include("${CMAKE_CURRENT_LIST_DIR}/compare.cmake")

# Sets VARIABLE to TEXT as one argument of CMake's language, whatever it holds.
function(modifica_quote variable text)
    set(fence "=")
    while(text MATCHES "]${fence}]")
        string(APPEND fence "=")
    endwhile()
    set(${variable} "[${fence}[${text}]${fence}]" PARENT_SCOPE)
endfunction()

# Sets VARIABLE to the COMMAND, quoted word by word, with its first word
# found now, while PATH may still be there.
function(modifica_words variable first)
    if(NOT IS_ABSOLUTE "${first}")
        find_program(first_path "${first}" NO_CACHE REQUIRED)
        set(first "${first_path}")
    endif()
    set(words "")
    foreach(word IN ITEMS "${first}" LISTS ARGN)
        modifica_quote(word "${word}")
        string(APPEND words " ${word}")
    endforeach()
    set(${variable} "${words}" PARENT_SCOPE)
endfunction()

# Runs the case with the options of its row (case_* in the caller) and its
# standard output to a file or to a pipe (to-file), or to a full device
# (write-fails), then checks what it left.
function(modifica_run_case output)
    set(work "${MODIFICA_WORK}/${CASE}")
    if(DEFINED WORK)
        set(work "${WORK}")
    endif()
    set(cwd "${work}/cwd")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${cwd}")

    foreach(need IN LISTS case_NEEDS)
        if(need STREQUAL "german-locale")
            # Written by setup.german-locale (german_locale.cmake) for this run.
            if(EXISTS "${MODIFICA_LOCALES}.cmake")
                include("${MODIFICA_LOCALES}.cmake")
            else()
                set(german_locale_skip "the German locale was not set up: setup.german-locale did not run")
            endif()
            if(DEFINED german_locale_skip)
                message("skipped: ${german_locale_skip}")
                return()
            endif()
            if(DEFINED german_locpath)
                set(ENV{LOCPATH} "${german_locpath}")
            endif()
        else()
            message(FATAL_ERROR "case ${CASE}: unknown need ${need}")
        endif()
    endforeach()

    if(output STREQUAL "write-fails" AND NOT EXISTS /dev/full)
        message("skipped: this system has no /dev/full")
        return()
    endif()

    # The program, behind its emulator if it has one, under another name if
    # the case asks: a copy keeps everything but the name, on every system.
    set(program "${PROGRAM}")
    if(DEFINED case_PROGRAM_NAME)
        get_filename_component(suffix "${PROGRAM}" LAST_EXT)
        set(program "${work}/bin/${case_PROGRAM_NAME}${suffix}")
        file(MAKE_DIRECTORY "${work}/bin")
        file(COPY_FILE "${PROGRAM}" "${program}")
    endif()
    # An empty argument cannot travel in a list, so the call is written out.
    modifica_words(call ${MODIFICA_EMULATOR} "${program}")
    set(call "execute_process(COMMAND ${call}")
    foreach(word IN LISTS case_ARGS)
        modifica_quote(word "${word}")
        string(APPEND call " ${word}")
    endforeach()
    if(case_PIPE)
        if(NOT DEFINED COPIER)
            message(FATAL_ERROR "case ${CASE} pipes the program's output: give COPIER")
        endif()
        # The copier runs where the program does, behind the same emulator.
        modifica_words(copier ${MODIFICA_EMULATOR} "${COPIER}")
        string(APPEND call " COMMAND ${copier}")
    endif()

    file(WRITE "${work}/stdin" "${case_INPUT}")
    set(out "${work}/stdout")
    if(output STREQUAL "write-fails")
        set(out /dev/full)
    endif()
    string(APPEND call " WORKING_DIRECTORY [=[${cwd}]=] INPUT_FILE [=[${work}/stdin]=]"
        " OUTPUT_FILE [=[${out}]=] ERROR_FILE [=[${work}/stderr]=]"
        " TIMEOUT 120 RESULTS_VARIABLE statuses)")

    # The environment last, so that nothing above runs without it.
    if(case_CLEAR_ENVIRONMENT)
        # An emulator's command sets the few variables it needs itself.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE environment)
        string(REGEX MATCHALL "(^|\n)[^=\n]+=" names "${environment}")
        foreach(name IN LISTS names)
            string(REGEX REPLACE "^\n?(.*)=$" "\\1" name "${name}")
            unset(ENV{${name}})
        endforeach()
    endif()
    foreach(variable IN LISTS case_SET)
        string(REGEX MATCH "^([^=]+)=(.*)$" matched "${variable}")
        if(NOT matched)
            message(FATAL_ERROR "case ${CASE}: SET takes NAME=VALUE, not ${variable}")
        endif()
        set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endforeach()

    cmake_language(EVAL CODE "${call}")
    # Wine on a busy machine may end a program before it prints anything: a
    # run under Wine that failed having printed nothing at all, and no other,
    # runs again, once, and says so.
    if(MODIFICA_PLATFORM STREQUAL "windows" AND MODIFICA_EMULATOR AND NOT statuses MATCHES "^0(;0)*$")
        file(READ "${work}/stderr" printed)
        if(NOT out STREQUAL "/dev/full" AND EXISTS "${out}")
            file(READ "${out}" printed_out)
            string(APPEND printed "${printed_out}")
        endif()
        if(printed STREQUAL "")
            message("under Wine, the run printed nothing and ended with status ${statuses}: running it again, once")
            cmake_language(EVAL CODE "${call}")
        endif()
    endif()

    # What a successful run shows, or a run whose writes fail.
    if(MODIFICA_PLATFORM STREQUAL "windows")
        set(nl "\r\n")
    else()
        set(nl "\n")
    endif()
    file(STRINGS "${MODIFICA_EXPECTED}" lines)
    set(want_stdout "")
    foreach(line IN LISTS lines)
        string(APPEND want_stdout "${line}${nl}")
    endforeach()
    set(want_status 0)
    set(want_stderr "")
    if(output STREQUAL "write-fails")
        set(want_status 1)
        set(want_stderr "modifica: cannot write to standard output: No space left on device${nl}")
    endif()
    # With a pipe, the copier must have succeeded too, or the output is not all there.
    if(case_PIPE)
        list(APPEND want_status 0)
    endif()

    string(HEX "${want_stderr}" want_stderr)
    if(output STREQUAL "write-fails")
        set(want_stdout UNREAD)
    else()
        string(HEX "${want_stdout}" want_stdout)
    endif()
    modifica_compare_run("${work}" "${statuses}" "${want_status}" "${want_stderr}" "${want_stdout}")
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/cases.cmake")
get_property(found GLOBAL PROPERTY modifica_case_found)
if(NOT found)
    message(FATAL_ERROR "unknown case: ${CASE}")
endif()
get_property(failed GLOBAL PROPERTY modifica_failed)
if(failed)
    message(FATAL_ERROR "case ${CASE} failed")
endif()
