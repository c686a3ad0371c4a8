# Release builds (cmake/release.cmake) get the protections Debian builds its own packages with:
# stack protector (strong), stack-clash protection, control-flow protection
# (CET on x86-64), _FORTIFY_SOURCE=2, format-string checks, full RELRO
# (-z relro -z now) and PIE. Debug, sanitizer and fuzzer builds are left
# alone: the sanitizers bring their own checks, and fortified functions hide
# overflows from ASan.
#
# The flags come from `dpkg-buildflags` with hardening=+all where it exists, so
# the program is built the way the distribution builds its packages; the fixed
# list below adds what an older dpkg does not know yet (Debian 12's dpkg gives
# neither -fstack-clash-protection nor -fcf-protection) and stands in for
# dpkg-buildflags where there is none.
#
# Sets LUMO_HARDENED (ON/OFF) for the rest of the build to read.
#
# Windows: the PE linker has no RELRO or bind-now, and stack protector and
# fortify need mingw's libssp; the Windows build's protections are the
# toolchain file's business, so this file does nothing there.

option(LUMO_HARDEN "Build release builds with Debian's hardening flags" ON)

if(NOT LUMO_HARDEN OR NOT LUMO_RELEASE_BUILD OR WIN32)
  set(LUMO_HARDENED OFF)
  message(STATUS "Hardening flags: off")
  return()
endif()
set(LUMO_HARDENED ON)

# What each kind of flag must hold, when dpkg-buildflags does not say it.
set(_lumo_fixed_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(_lumo_fixed_CFLAGS -fstack-protector-strong -fstack-clash-protection -fcf-protection
                       -Wformat -Werror=format-security)
set(_lumo_fixed_CXXFLAGS ${_lumo_fixed_CFLAGS})
set(_lumo_fixed_LDFLAGS -Wl,-z,relro -Wl,-z,now)

find_program(LUMO_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(LUMO_DPKG_BUILDFLAGS)

# The flag without its value: -D_FORTIFY_SOURCE=3 from dpkg stands for our
# -D_FORTIFY_SOURCE=2, -fcf-protection=full for -fcf-protection.
function(_lumo_flag_stem out flag)
  string(REGEX REPLACE "=.*" "" stem "${flag}")
  set(${out} "${stem}" PARENT_SCOPE)
endfunction()

include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)

foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  set(_lumo_${kind})
  if(LUMO_DPKG_BUILDFLAGS)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              "${LUMO_DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0)
      separate_arguments(_flags UNIX_COMMAND "${_out}")
      foreach(flag IN LISTS _flags)
        # Optimisation and debug information are the build type's to choose;
        # the file-prefix map dpkg derives from the current folder is replaced
        # by the one for the source and build folders (cmake/release.cmake).
        if(NOT flag MATCHES "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
          list(APPEND _lumo_${kind} "${flag}")
        endif()
      endforeach()
    endif()
  endif()
  set(_stems)
  foreach(flag IN LISTS _lumo_${kind})
    _lumo_flag_stem(stem "${flag}")
    list(APPEND _stems "${stem}")
  endforeach()
  foreach(flag IN LISTS _lumo_fixed_${kind})
    _lumo_flag_stem(stem "${flag}")
    if(stem IN_LIST _stems)
      continue()
    endif()
    # -fcf-protection exists on x86 only (arm64 has -mbranch-protection,
    # which a newer dpkg-buildflags gives); a compiler that lacks a flag of the
    # fixed list is told so rather than failing the build.
    if(kind STREQUAL "CFLAGS" OR kind STREQUAL "CXXFLAGS")
      string(MAKE_C_IDENTIFIER "LUMO_HAS_${kind}${flag}" _has)
      if(kind STREQUAL "CFLAGS")
        check_c_compiler_flag("${flag}" ${_has})
      else()
        check_cxx_compiler_flag("${flag}" ${_has})
      endif()
      if(NOT ${_has})
        message(WARNING "Hardening: the compiler does not take ${flag}")
        continue()
      endif()
    endif()
    list(APPEND _lumo_${kind} "${flag}")
  endforeach()
endforeach()

add_compile_options(
  ${_lumo_CPPFLAGS}
  "$<$<COMPILE_LANGUAGE:C>:${_lumo_CFLAGS}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${_lumo_CXXFLAGS}>")
add_link_options(${_lumo_LDFLAGS})

# Position-independent executables: the code is compiled for it already
# (CMAKE_POSITION_INDEPENDENT_CODE); this makes the link say -pie too, also
# with a compiler that does not default to PIE.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

string(REPLACE ";" " " _shown "${_lumo_CPPFLAGS};${_lumo_CXXFLAGS};${_lumo_LDFLAGS}")
message(STATUS "Hardening flags: ${_shown}")
