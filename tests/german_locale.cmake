# Makes the German locale (de_DE.UTF-8) that the cases needing one use
# where the system has none, and keeps it for the runs after while it is
# still what localedef would make: a stamp holds the C library's version
# and the sources localedef read, and the locale must still load.
#
# Usage: cmake -D DIR=DIR -P german_locale.cmake
# It writes DIR.cmake for the cases: german_locpath, the LOCPATH to use
# (unset where the system's own locale is used), or german_locale_skip, the
# reason they skip.

set(result "${DIR}.cmake")
set(stamp_file "${DIR}/stamp.txt")
file(REMOVE "${result}")
set(no_german "no German locale with translated system messages (Debian: locales, libc-l10n)")

function(give_up reason)
    file(WRITE "${result}" "set(german_locale_skip [==[${reason}]==])\n")
    message("skipped: ${reason}")
endfunction()

# Whether the locale loads and the C library's messages in it really are
# German, from the system or from LOCPATH if given.
function(german_messages result)
    if(ARGC GREATER 1)
        set(ENV{LOCPATH} "${ARGV1}")
    else()
        unset(ENV{LOCPATH})
    endif()
    set(missing /nonexistent/modifica-test)
    set(ENV{LC_ALL} de_DE.UTF-8)
    execute_process(COMMAND "${cat}" "${missing}" OUTPUT_QUIET ERROR_VARIABLE german)
    set(ENV{LC_ALL} C)
    execute_process(COMMAND "${cat}" "${missing}" OUTPUT_QUIET ERROR_VARIABLE english)
    if(german STREQUAL english)
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()

find_program(cat cat NO_CACHE)
find_program(localedef localedef NO_CACHE)
if(NOT cat)
    give_up("${no_german}: no cat to ask the C library for its messages")
    return()
endif()

german_messages(system)
if(system)
    file(WRITE "${result}" "# the system's own German locale\n")
    message("the system's own German locale is used")
    return()
endif()
if(NOT localedef)
    give_up("no German locale, and no localedef to make one")
    return()
endif()

# On Debian the sources come with the C library (package locales), so its
# version changes with theirs; their hashes catch an edit by hand.
execute_process(COMMAND getconf GNU_LIBC_VERSION
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(stamp "C library: ${libc}\nlocaledef: ${localedef}\n")
foreach(source IN ITEMS /usr/share/i18n/locales/de_DE /usr/share/i18n/charmaps/UTF-8.gz)
    if(EXISTS "${source}")
        file(SHA256 "${source}" hash)
        string(APPEND stamp "${source}: ${hash}\n")
    endif()
endforeach()

set(kept "")
if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" kept)
endif()
if(kept STREQUAL stamp)
    german_messages(loads "${DIR}")
    if(loads)
        file(WRITE "${result}" "set(german_locpath [==[${DIR}]==])\n")
        message("the German locale made by an earlier run is still valid and used")
        return()
    endif()
endif()

# Nothing from an earlier run may stand in for what this one cannot make.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
# localedef may report harmless warnings with a non-zero status; the probe
# tells whether the locale works.
execute_process(COMMAND "${localedef}" -i de_DE -f UTF-8 "${DIR}/de_DE.UTF-8"
    OUTPUT_QUIET ERROR_QUIET)
german_messages(made "${DIR}")
if(NOT made)
    give_up("${no_german}")
    return()
endif()
file(WRITE "${stamp_file}" "${stamp}")
file(WRITE "${result}" "set(german_locpath [==[${DIR}]==])\n")
message("made de_DE.UTF-8 for the cases that need it")
