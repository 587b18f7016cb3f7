# Starts, or stops, the Wine session that the cases of a Windows build run in.
#
# Usage: cmake -D ACTION=start|stop -D SETTINGS=FILE -P wine_session.cmake
#   SETTINGS  the build's suite-settings.cmake, which names the emulator's
#             command (MODIFICA_EMULATOR) and its server's (MODIFICA_WINE_SERVER)
#
# While any Windows program runs, Wine keeps a server and a few services of
# its own. A case under `strace -f` that started them would trace them too,
# and strace would wait for them to end. So they are started once, before
# the cases, with a server that stays until `stop`.
#
# The server and the services outlive this script, so none of them may
# hold a pipe of it open: execute_process and CTest would wait for it to
# close. Their output goes to files.

include("${SETTINGS}")
set(wine ${MODIFICA_EMULATOR})
set(server ${MODIFICA_WINE_SERVER})
if(NOT ACTION MATCHES "^(start|stop)$" OR NOT wine OR NOT server)
    message(FATAL_ERROR "usage: cmake -D ACTION=start|stop -D SETTINGS=FILE -P wine_session.cmake")
endif()
get_filename_component(log "${SETTINGS}" DIRECTORY)
set(log "${log}/wine-session.log")

# Ends the server and all that runs under it, also where none was running.
function(stop_server)
    execute_process(COMMAND ${server} -k INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    execute_process(COMMAND ${server} -w INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE "${log}")
endfunction()

if(ACTION STREQUAL "stop")
    stop_server()
    return()
endif()

# The first start creates the prefix and reports that on standard error,
# which is why it happens here and not in a case. With a 64-bit-only Wine
# it may also fail over a 32-bit helper once the prefix is made.
execute_process(COMMAND ${wine} wineboot --init
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
# That start's server, or one left by a run that was interrupted, is
# replaced by one that stays, and the services are started under it. On a
# busy machine that start has failed once with nothing said; it is tried
# a second time then, saying so, and must succeed.
foreach(try 1 2)
    stop_server()
    execute_process(COMMAND ${server} -p INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    execute_process(COMMAND ${wine} wineboot --init
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE "${log}" RESULT_VARIABLE status)
    file(READ "${log}" said)
    if(NOT said STREQUAL "")
        message("${said}")
    endif()
    if(status EQUAL 0)
        break()
    elseif(try EQUAL 1 AND said STREQUAL "")
        message("wineboot --init under the staying server failed (${status}) having said nothing; trying once more")
    else()
        message(FATAL_ERROR "wineboot --init under the staying server failed: ${status}")
    endif()
endforeach()
