# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads,
# which std::thread and wxThread need).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DLUMO_WIN_DEPS=<prefix made by scripts/build-windows.sh>
#
# Tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(LUMO_WIN_DEPS "$ENV{LUMO_WIN_DEPS}" CACHE PATH
    "Prefix holding the Windows builds of wxWidgets, hidapi and GoogleTest")
# try_compile projects see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMO_WIN_DEPS)
if(LUMO_WIN_DEPS)
  set(CMAKE_FIND_ROOT_PATH ${LUMO_WIN_DEPS} /usr/${_triple})
  set(wxWidgets_CONFIG_EXECUTABLE ${LUMO_WIN_DEPS}/bin/wx-config CACHE FILEPATH "")
  # Only the prefix's .pc files: the build machine's own (hidraw) must not
  # be taken for the target's.
  set(ENV{PKG_CONFIG_LIBDIR} ${LUMO_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread go into each binary, so that only
# hidapi.dll ships beside the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(LUMO_WINE NAMES wine wine64)
if(LUMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_WINE})
endif()
