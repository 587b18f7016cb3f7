# Draws a run of the program step by step, as one HTML page that needs
# nothing beside it: gdb steps a debug build line by line (trace.py), and
# page.py puts what it saw into page.html.
#
#   cmake -D SOURCE=src/modifica.cpp -D PAGE=out.html -D WORK=dir
#         [-D PROGRAM=debug-build] [-D SOURCE_NAME=name] [-D TITLE=title]
#         [-D TITLE_IT=titolo]
#         [-D WINE=command] [-D INPUT=file] [-D MOST_STEPS=500]
#         [-D MOST_SECONDS=30] [-D STEP_OVER=f;g] -P tools/steps/make_page.cmake
#
# SOURCE       the C++ source, shown on the page
# PAGE         the page to write
# WORK         a folder for the build, the trace, gdb's log and the output
# PROGRAM      a debug build of SOURCE (-O0 -g) to trace; without it, one is
#              built in WORK: by the host's g++, or for WINE by MinGW's
#              x86_64-w64-mingw32-g++ (-static, so that it needs no DLL),
#              with every automatic variable filled with the byte 0xFE
#              before it is written, which the page shows as "?"
#              (-ftrivial-auto-var-init=pattern, where the compiler has it,
#              unless FILL is OFF)
# SOURCE_NAME  the name the page gives the source; SOURCE as given if it is
#              relative, else its file name
# TITLE        the page's title; the source's name, step by step, unless given
# TITLE_IT     the Italian page's title: with it, the page comes in Italian
#              too, NAME.it.html beside PAGE's NAME.html, drawn from the same
#              run
# WINE         the command that runs a Windows program under Wine, as a list
#              (env;WINEPREFIX=...;wine64): the program is then a Windows one,
#              run by gdbserver.exe under Wine (Debian's gdb-mingw-w64-target)
#              and stepped by MinGW's gdb (gdb-mingw-w64)
# INPUT        a file for the program's standard input; without it, the
#              input is empty
# MOST_STEPS   how many steps the page may have; a run cut there says so
# MOST_SECONDS how long the run may take under gdb; likewise
# STEP_OVER    functions run as one step, not stepped into
# FILL         OFF for a build without the fill, as the steps preset's is:
#              the lesson's pages, from either, are then the same file
#
# The page shows g++'s warnings for SOURCE (-Wall -Wextra), where g++ is
# found.
# The page is the same file from every run on the same machine, whatever
# the path of the checkout or of WORK. On Linux the program gets an empty
# environment, and is run by a path that has always the same length, since
# with the stack's start fixed (gdb turns off address randomisation) only
# the lengths of what the kernel puts there (the program's path, its
# environment) move its addresses. Under Wine the stack of a Windows program
# holds neither, and its addresses are the same from any path; but what
# its start-up code leaves in the memory of a variable not yet written
# moves with the path's length, so that too is always the same.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED FILL)
    set(FILL ON)
endif()
if(NOT DEFINED MOST_STEPS)
    set(MOST_STEPS 500)
endif()
if(NOT DEFINED MOST_SECONDS)
    set(MOST_SECONDS 30)
endif()
foreach(setting IN ITEMS MOST_STEPS MOST_SECONDS)
    if(NOT ${setting} MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "make_page.cmake: ${setting} is ${${setting}}, not a whole number above 0")
    endif()
endforeach()
foreach(required IN ITEMS SOURCE PAGE WORK)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "make_page.cmake: -D ${required}=... is needed")
    endif()
endforeach()
if(NOT CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "make_page.cmake: the step-by-step page is drawn by gdb on Linux, "
        "also for a Windows program (under Wine)")
endif()
get_filename_component(source "${SOURCE}" ABSOLUTE)
get_filename_component(page "${PAGE}" ABSOLUTE)
get_filename_component(work "${WORK}" ABSOLUTE)
if(NOT EXISTS "${source}")
    message(FATAL_ERROR "make_page.cmake: no source ${source}")
endif()
if(NOT DEFINED SOURCE_NAME)
    if(IS_ABSOLUTE "${SOURCE}")
        get_filename_component(SOURCE_NAME "${SOURCE}" NAME)
    else()
        set(SOURCE_NAME "${SOURCE}")
    endif()
endif()

if(DEFINED WINE)
    set(gdb_name x86_64-w64-mingw32-gdb)
    set(gdb_package gdb-mingw-w64)
    set(compiler x86_64-w64-mingw32-g++)
    set(compiler_flags -static)
    set(program_name modifica-debug.exe)
    find_file(GDBSERVER gdbserver.exe PATHS /usr/share/win64 NO_DEFAULT_PATH)
    if(NOT GDBSERVER)
        message(FATAL_ERROR "make_page.cmake: gdbserver.exe not found; it runs the Windows "
            "program for gdb under Wine (Debian's package gdb-mingw-w64-target)")
    endif()
else()
    set(gdb_name gdb)
    set(gdb_package gdb)
    set(compiler g++)
    set(compiler_flags "")
    set(program_name modifica-debug)
endif()
find_program(GDB ${gdb_name})
find_program(PYTHON3 NAMES python3)
if(NOT GDB)
    message(FATAL_ERROR "make_page.cmake: ${gdb_name} not found; it draws the page (Debian's package ${gdb_package})")
endif()
if(NOT PYTHON3)
    message(FATAL_ERROR "make_page.cmake: python3 not found; it draws the page (Debian's package python3)")
endif()
if(NOT DEFINED TITLE)
    set(TITLE "${SOURCE_NAME}, step by step")
endif()

# A run that fails leaves no page, rather than the page of an earlier run
# that looks like this one.
string(REGEX REPLACE "\\.html$" "" page_it "${page}")
string(APPEND page_it ".it.html")
file(REMOVE "${page}" "${page_it}" "${work}/trace.json")
file(MAKE_DIRECTORY "${work}")
set(input /dev/null)
if(DEFINED INPUT)
    get_filename_component(input "${INPUT}" ABSOLUTE)
    if(NOT EXISTS "${input}" OR IS_DIRECTORY "${input}")
        message(FATAL_ERROR "make_page.cmake: no input file ${input}")
    endif()
endif()

# The page shows g++'s warnings on the source: from its build, made in the
# source's folder and by its file name, so that they name no folder of this
# machine (page.py leaves out those on the pattern fill's own temporaries).
find_program(GXX ${compiler})
set(warnings "${work}/warnings.txt")
set(compiler_said "")
get_filename_component(source_dir "${source}" DIRECTORY)
get_filename_component(source_file "${source}" NAME)
set(warn -std=c++17 -Wall -Wextra -fno-diagnostics-color)
set(filled 0)  # whether the build fills each local with 0xFE, by which "?" is known
if(DEFINED PROGRAM)
    get_filename_component(program "${PROGRAM}" ABSOLUTE)
    if(GXX)
        execute_process(
            COMMAND "${GXX}" ${warn} -c -o /dev/null "${source_file}"
            WORKING_DIRECTORY "${source_dir}"
            ERROR_VARIABLE compiler_said
            RESULT_VARIABLE status)
    endif()
else()
    if(NOT GXX)
        message(FATAL_ERROR "make_page.cmake: ${compiler} not found; it builds the program to trace")
    endif()
    set(program "${work}/${program_name}")
    set(fill "")
    if(FILL)
        set(fill -ftrivial-auto-var-init=pattern)
        set(filled 1)
        execute_process(
            COMMAND "${GXX}" ${fill} -fsyntax-only -x c++ /dev/null
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(NOT status EQUAL 0)
            set(fill "")  # an older compiler: no "?" on the page
            set(filled 0)
        endif()
    endif()
    execute_process(
        COMMAND "${GXX}" ${warn} -O0 -g ${compiler_flags} ${fill} -o "${program}" "${source_file}"
        WORKING_DIRECTORY "${source_dir}"
        ERROR_VARIABLE compiler_said
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "make_page.cmake: ${compiler} could not build ${source}:\n${compiler_said}")
    endif()
endif()
file(WRITE "${warnings}" "${compiler_said}")

set(run_dir "${work}/run")
file(REMOVE_RECURSE "${run_dir}")
# The program is run from a path of always the same length under WORK:
# 1024 characters, folders of 199 letters, then a file name as long as it
# takes. Under Wine 250, as gdbserver.exe starts no program whose Windows
# path (Z: and this one) is longer than Windows' 260.
if(DEFINED WINE)
    set(run_length 250)
else()
    set(run_length 1024)
endif()
string(LENGTH "${run_dir}/" length)
math(EXPR missing "${run_length} - ${length}")
if(missing LESS 5)
    message(FATAL_ERROR "make_page.cmake: the path of WORK is too long for a copy of the program "
        "at a path of ${run_length} characters: ${work}")
endif()
string(REPEAT "p" 199 folder)
while(missing GREATER 250)
    string(APPEND run_dir "/${folder}")
    math(EXPR missing "${missing} - 200")
endwhile()
if(DEFINED WINE)
    # Windows finds a program by its extension.
    math(EXPR missing "${missing} - 4")
    string(REPEAT "m" ${missing} program_name)
    string(APPEND program_name ".exe")
else()
    string(REPEAT "m" ${missing} program_name)
endif()
set(run_program "${run_dir}/${program_name}")
file(MAKE_DIRECTORY "${run_dir}")
file(COPY_FILE "${program}" "${run_program}")
if(DEFINED WINE)
    # To trace.py as JSON: a list's words may hold spaces.
    set(wine_command "[]")
    set(index 0)
    foreach(word IN LISTS WINE)
        string(REPLACE "\\" "\\\\" word "${word}")
        string(REPLACE "\"" "\\\"" word "${word}")
        string(JSON wine_command SET "${wine_command}" ${index} "\"${word}\"")
        math(EXPR index "${index} + 1")
    endforeach()
    set(remote "STEPS_WINE=${wine_command}" "STEPS_GDBSERVER=${GDBSERVER}")
else()
    set(remote "")
endif()

set(trace "${work}/trace.json")
set(INPUT_FOR_GDB "")
if(DEFINED INPUT)
    set(INPUT_FOR_GDB "${input}")
endif()
# gdb's own start and end, and the copier's answers, on a busy machine.
math(EXPR gdb_timeout "${MOST_SECONDS} + 300")
# trace.py imports tools.steps.relay: gdb's Python finds the package tools
# in the folder that holds it, wherever the reader runs this from, and
# leaves no compiled module beside it.
get_filename_component(tools_parent "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
string(REPLACE ";" "," step_over "${STEP_OVER}")
# An edit that waits for input or loops in a library call stops here, not
# the build for ever. gdb's Python reads paths in UTF-8, whatever the
# locale: in C's, a folder with an accented letter would stop it.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DEBUGINFOD_URLS
        "STEPS_TRACE=${trace}" "STEPS_OUTPUT=${work}/program-output.txt"
        "STEPS_SOURCE_NAME=${SOURCE_NAME}" ${remote}
        "STEPS_MOST_STEPS=${MOST_STEPS}" "STEPS_MOST_SECONDS=${MOST_SECONDS}"
        "STEPS_STEP_OVER=${step_over}" "STEPS_INPUT=${INPUT_FOR_GDB}" "STEPS_FILLED=${filled}"
        "PYTHONPATH=${tools_parent}" PYTHONDONTWRITEBYTECODE=1
        "${GDB}" -batch -nx -iex "set host-charset UTF-8" -x "${CMAKE_CURRENT_LIST_DIR}/trace.py" "${run_program}"
    WORKING_DIRECTORY "${work}"
    INPUT_FILE /dev/null
    OUTPUT_FILE "${work}/gdb.log"
    ERROR_VARIABLE gdb_errors
    TIMEOUT ${gdb_timeout}
    RESULT_VARIABLE status)
file(REMOVE_RECURSE "${work}/run")
if(NOT status EQUAL 0 OR NOT EXISTS "${trace}")
    message(FATAL_ERROR "make_page.cmake: gdb could not trace the program (${status}):\n"
        "${gdb_errors}\n(gdb's log: ${work}/gdb.log)")
endif()

execute_process(
    COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/page.py" "${trace}" "${page}" "${warnings}" "${TITLE}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_page.cmake: page.py could not write ${page}")
endif()
message(STATUS "The run, step by step: ${page}")
if(DEFINED TITLE_IT)
    execute_process(
        COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/page.py" "${trace}" "${page_it}" "${warnings}" "${TITLE_IT}" it
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "make_page.cmake: page.py could not write ${page_it}")
    endif()
    message(STATUS "In Italian: ${page_it}")
endif()
