# What makes a release build (the one that is installed and packaged) differ
# from a developer's: Debian's hardening flags (cmake/hardening.cmake) and no
# build folder in the binary, so that two builds of the same commit in
# different folders give the same bytes.
#
# A release build is any build type but Debug, without sanitizers or fuzzers.
# Sets LUMO_RELEASE_BUILD and, through cmake/hardening.cmake, LUMO_HARDENED.

string(TOUPPER "${CMAKE_BUILD_TYPE}" _lumo_build_type)
if(_lumo_build_type STREQUAL "DEBUG" OR NOT LUMO_SANITIZE STREQUAL "" OR LUMO_BUILD_FUZZERS)
  set(LUMO_RELEASE_BUILD OFF)
else()
  set(LUMO_RELEASE_BUILD ON)
endif()

# The Windows toolchain file maps the folders of that build itself (the
# dependency prefix too), so only the other builds get the maps here.
if(LUMO_RELEASE_BUILD AND NOT WIN32)
  # Source and build folders become "." in debug information, __FILE__ and
  # the build ID (which hashes the debug information before it is stripped).
  # GCC tries the last map first, so the build folder, which may lie inside
  # the source folder, comes last.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
