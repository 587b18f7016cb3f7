# The linters, as CI runs them, for the lint target of a build configured
# with MODIFICA_LINT (`cmake --workflow --preset lint`). Each fails on any
# finding, and a clean one prints nothing: what a tool says is shown only
# when it fails.
#
# -D SOURCE_DIR=the project, -D BUILD_DIR=the build whose compile commands
# clang-tidy reads, and the tools: CLANG_FORMAT, CLANG_TIDY, CPPCHECK,
# SHELLCHECK.
cmake_minimum_required(VERSION 3.25)

# The C++ sources are those the build compiles, so clang-tidy has a command
# line for each.
file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
set(sources "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON source GET "${commands}" ${index} file)
    file(RELATIVE_PATH source "${SOURCE_DIR}" "${source}")
    list(APPEND sources "${source}")
endforeach()
list(REMOVE_DUPLICATES sources)
if(NOT sources)
    message(FATAL_ERROR "lint: ${BUILD_DIR}/compile_commands.json names no source")
endif()

# Every shell script of the project; each folder is named, as build/ holds
# clones of the project.
file(GLOB scripts RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
    "${SOURCE_DIR}/.ci/*.sh" "${SOURCE_DIR}/tests/*.sh" "${SOURCE_DIR}/cmake/*.sh"
    "${SOURCE_DIR}/tools/*.sh" "${SOURCE_DIR}/tools/*/*.sh")
list(APPEND scripts .ci/run)

function(lint name)
    execute_process(COMMAND ${ARGN}
        WORKING_DIRECTORY "${SOURCE_DIR}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message("${output}")
        message(FATAL_ERROR "lint: ${name} failed (${status})")
    endif()
endfunction()

lint(clang-format "${CLANG_FORMAT}" --dry-run --Werror ${sources})
lint(clang-tidy "${CLANG_TIDY}" --quiet -p "${BUILD_DIR}" ${sources})
# --force: the impostors are one file with a configuration for each flaw,
# more than cppcheck checks unless told to check them all.
lint(cppcheck "${CPPCHECK}" --quiet --error-exitcode=1 --std=c++17 --enable=all --force
    --suppress=missingIncludeSystem ${sources})
lint(shellcheck "${SHELLCHECK}" -x ${scripts})
