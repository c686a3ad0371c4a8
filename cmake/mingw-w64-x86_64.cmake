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
# hidapi.dll ships beside the executable. ASLR with 64-bit entropy and DEP are
# asked for by name rather than left to the linker's defaults, and the PE
# header gets no link time, so that a build can be repeated bit for bit.
set(_link "-static -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat")
string(APPEND _link " -Wl,--no-insert-timestamp")
# Release builds check their stack frames. On the link line the flag brings in
# libssp (statically, like the other runtimes), which the dependency prefix's
# libraries need in every configuration.
string(APPEND _link " -fstack-protector-strong")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_C_FLAGS_RELEASE_INIT "-fstack-protector-strong")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-fstack-protector-strong")
# No build machine's folder in the binaries (__FILE__ in assertions): the
# sources, the build folder and the dependency prefix get fixed names. The
# last map that matches wins, so the build folder may lie in the sources.
set(_maps "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")
string(APPEND _maps " -ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
if(LUMO_WIN_DEPS)
  string(APPEND _maps " -ffile-prefix-map=${LUMO_WIN_DEPS}=deps")
endif()
set(CMAKE_C_FLAGS_INIT "${_maps}")
set(CMAKE_CXX_FLAGS_INIT "${_maps}")

find_program(LUMO_WINE NAMES wine wine64)
if(LUMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_WINE})
endif()
