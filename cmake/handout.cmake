# Writes the hand-out: one zip with the Windows program, the source it was
# built from and what building and testing it again takes, the lesson as
# Markdown and as pages a browser opens, its pictures, a start page and the
# licence, which two builds of the same commit write byte for byte alike.
#
# Usage: cmake -D PROGRAM=FILE -D SOURCE_DIR=DIR -D ZIP=FILE [-D STEPS_PAGES=FILES]
#              [-D LESSON_PAGES=FILE] -P handout.cmake
#
# STEPS_PAGES, a list, are the step-by-step pages (steps.html,
# steps-by-value.html, ...): each goes into the zip by its name, with its
# Italian page beside it (steps.it.html, ...), the start page links each,
# and the lesson's links to docs/step-by-step.md lead to them, an Italian
# page's to the Italian ones (tools/handout_html.py). LESSON_PAGES names a
# file that lists more, one a line: those of the lesson's programs
# (tools/steps/lesson_pages.py), each linked from beside its program in the
# lesson's pages.
#
# Each document keeps its path from the project's folder, under the zip's
# one folder, so that its links
# and its pictures work in the unpacked folder as they do in the repository;
# the program, index.html (the start page) and the step pages go beside them.
# The maintainers' document stays out: it is for those who work on the
# project, not for a class; so do CI's files.
#
# The tools are looked for here rather than when the build is configured:
# only the hand-out needs them, and a student configuring the project on
# Windows has nothing to do about a missing zip.
#
# A zip keeps each file's permissions and time, so the copies get fixed
# permissions whatever the umask, and the time of the last commit (or
# SOURCE_DATE_EPOCH where that is set: an export without git history needs
# it). Zip writes that time as a local time, so it is written in UTC whatever
# the time zone. Info-ZIP's zip -X stores nothing more, and -D no folders.

# The project's policies, among them that a file found must be one that runs.
cmake_minimum_required(VERSION 3.25)

foreach(tool IN ITEMS zip cmark-gfm python3)
    string(MAKE_C_IDENTIFIER "${tool}" name)
    find_program(${name}_program "${tool}")
    if(NOT ${name}_program)
        set(package "Debian's package ${tool}")
        if(tool STREQUAL "zip")
            set(package "Info-ZIP's zip, ${package}")
        endif()
        message(FATAL_ERROR "modifica: cannot write the hand-out: ${tool} is missing "
            "(${package}). Install it and build the hand-out again.")
    endif()
endforeach()

# Every lesson document and picture there is, in the same order on any
# machine; the program's source and the licence.
file(GLOB lesson RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/README*.md"
    "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/docs/*.svg")
list(SORT lesson)
set(markdown ${lesson})
list(FILTER markdown INCLUDE REGEX "\\.md$")
set(documents src/modifica.cpp LICENSE ${lesson})
# What the release and test workflows need in the unpacked folder, so that a
# class can build the program and run its tests again: the build and the
# test suite, and the presets that work there (handout_presets.cmake).
file(GLOB suite LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/tests/*")
list(SORT suite)
list(APPEND documents CMakeLists.txt ${suite})
include("${CMAKE_CURRENT_LIST_DIR}/handout_presets.cmake")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    else()
        message(STATUS "Not a git checkout and no SOURCE_DATE_EPOCH: "
            "the hand-out's files carry the time of this build")
    endif()
endif()
# string(TIMESTAMP) below formats SOURCE_DATE_EPOCH where it is set, and the
# current time otherwise.
set(ENV{TZ} UTC)

# Every file stands in one folder named after the zip, so that unpacking it
# anywhere ("Extract here" among the ways) makes that one folder.
get_filename_component(folder_name "${ZIP}" NAME_WLE)
set(stage_root "${ZIP}.files")
set(stage "${stage_root}/${folder_name}")
file(REMOVE_RECURSE "${stage_root}")
file(COPY "${PROGRAM}" DESTINATION "${stage}" FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(document IN LISTS documents)
    get_filename_component(folder "${stage}/${document}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${document}" DESTINATION "${folder}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
handout_presets("${SOURCE_DIR}/CMakePresets.json" "${stage}/CMakePresets.json")
file(CHMOD "${stage}/CMakePresets.json" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
get_filename_component(program_name "${PROGRAM}" NAME)
set(steps "")
if(LESSON_PAGES)
    # As UTF-8: else a byte past ASCII, as in a folder named città, ends a line there.
    file(STRINGS "${LESSON_PAGES}" lesson_pages ENCODING UTF-8)
    list(APPEND STEPS_PAGES ${lesson_pages})
endif()
# Each step page has its Italian page beside it, drawn from the same run
# (NAME.it.html), which the Italian pages link.
set(steps_it "")
foreach(steps_page IN LISTS STEPS_PAGES)
    get_filename_component(name "${steps_page}" NAME)
    string(REGEX REPLACE "\\.html$" ".it.html" italian "${steps_page}")
    if(NOT EXISTS "${italian}")
        message(FATAL_ERROR "modifica: cannot write the hand-out: the step page ${name} "
            "has no Italian page beside it (${italian})")
    endif()
    get_filename_component(name_it "${italian}" NAME)
    file(COPY_FILE "${steps_page}" "${stage}/${name}")
    file(COPY_FILE "${italian}" "${stage}/${name_it}")
    list(APPEND steps "${name}")
    list(APPEND steps_it "${name_it}")
endforeach()

# The pages are rendered from the copies, so each link is resolved against
# what the zip holds. Python reads and writes UTF-8 whatever the locale,
# finds the package tools at the project's root, and leaves no compiled
# module in the source tree.
set(ENV{PYTHONUTF8} 1)
set(ENV{PYTHONPATH} "${SOURCE_DIR}")
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
execute_process(COMMAND "${python3_program}" "${SOURCE_DIR}/tools/handout_html.py"
        "${SOURCE_DIR}" "${stage}" "${program_name}" ${steps} -- ${markdown}
    COMMAND_ERROR_IS_FATAL ANY)
include("${CMAKE_CURRENT_LIST_DIR}/run_in_page.cmake")
set(run_files "")
run_in_page("${SOURCE_DIR}" "${stage}" run_files ${markdown})
set(pages index.html ${steps} ${steps_it})
foreach(document IN LISTS markdown)
    string(REGEX REPLACE "\\.md$" ".html" page "${document}")
    list(APPEND pages "${page}")
endforeach()

# The start page first, so that it heads the zip's listing.
set(files ${pages} "${program_name}" ${documents} CMakePresets.json ${run_files})
list(TRANSFORM pages PREPEND "${stage}/")
file(CHMOD ${pages} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(REMOVE "${ZIP}")
string(TIMESTAMP touch_stamp "%Y%m%d%H%M.%S" UTC)
execute_process(COMMAND touch -t "${touch_stamp}" ${files}
    WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
list(TRANSFORM files PREPEND "${folder_name}/")
execute_process(COMMAND "${zip_program}" -X -D -q "${ZIP}" ${files}
    WORKING_DIRECTORY "${stage_root}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage_root}")
