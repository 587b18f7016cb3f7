# Writes the hand-out: one zip with the Windows program, the source it was
# built from, the lesson and its picture, and the licence, which two builds
# of the same commit write byte for byte alike.
#
# Usage: cmake -D PROGRAM=FILE -D SOURCE_DIR=DIR -D ZIP_EXECUTABLE=FILE -D ZIP=FILE -P handout.cmake
#
# Each document keeps its path from the project's folder, so that its links
# and its picture work in the unpacked folder as they do in the repository;
# the program goes beside them. The maintainers' document stays out: it is
# for those who work on the project, not for a class.
#
# A zip keeps each file's permissions and time, so the copies get fixed
# permissions whatever the umask, and the time of the last commit (or
# SOURCE_DATE_EPOCH where that is set: an export without git history needs
# it). Zip writes that time as a local time, so it is written in UTC whatever
# the time zone. Info-ZIP's zip -X stores nothing more, and -D no folders.
set(documents src/modifica.cpp README.md README.it.md docs/reference.svg LICENSE)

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

set(stage "${ZIP}.files")
file(REMOVE_RECURSE "${stage}")
file(COPY "${PROGRAM}" DESTINATION "${stage}" FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(document IN LISTS documents)
    get_filename_component(folder "${stage}/${document}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${document}" DESTINATION "${folder}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
get_filename_component(program_name "${PROGRAM}" NAME)
set(files "${program_name}" ${documents})

file(REMOVE "${ZIP}")
string(TIMESTAMP touch_stamp "%Y%m%d%H%M.%S" UTC)
execute_process(COMMAND touch -t "${touch_stamp}" ${files}
    WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${ZIP_EXECUTABLE}" -X -D -q "${ZIP}" ${files}
    WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
