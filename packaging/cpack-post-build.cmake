# Run by cpack on each package it has built (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's DEB generator writes the package's three members (debian-binary,
# control.tar.gz, data.tar.gz) to files first and copies each file's mode into
# its ar header, so the header says 0600 under umask 077, 0664 under 002.
# dpkg ignores these modes, but they change the package's bytes. Debian's
# strip-nondeterminism normalises ar headers: mode 644, owner 0/0 and the
# time given (SOURCE_DATE_EPOCH, which CPack has already written there). Its
# ar handler is off unless asked for, and a .deb's name does not choose it:
# hence --normalizers=+ar and the explicit type.
find_program(LUMO_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT LUMO_STRIP_NONDETERMINISM)
  message(FATAL_ERROR "strip-nondeterminism is missing (Debian package strip-nondeterminism; "
                      "scripts/setup.sh installs it)")
endif()
# packaging/cpack-project.cmake has set it, unless it found no time at all
# (then strip-nondeterminism writes 0).
set(_lumo_time "")
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(_lumo_time --timestamp "$ENV{SOURCE_DATE_EPOCH}")
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(
    COMMAND "${LUMO_STRIP_NONDETERMINISM}" --normalizers=+ar --type ar ${_lumo_time} "${package}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip-nondeterminism could not normalise ${package}")
  endif()
endforeach()
