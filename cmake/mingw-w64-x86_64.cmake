# Cross build for 64-bit Windows on x86-64 with MinGW-w64. Programs built
# with it run here under Wine, with a Wine prefix of their own in the build
# tree and Wine's debug messages off.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package installs its loader and server outside PATH.
find_program(WINE64_EXECUTABLE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(WINESERVER_EXECUTABLE NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(WINE64_EXECUTABLE AND WINESERVER_EXECUTABLE)
    set(wine_environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" WINEDEBUG=-all)
    set(CMAKE_CROSSCOMPILING_EMULATOR env ${wine_environment} "${WINE64_EXECUTABLE}")
    # The tests start and stop the server of the emulator's session.
    set(WINE_SERVER env ${wine_environment} "${WINESERVER_EXECUTABLE}")
endif()
