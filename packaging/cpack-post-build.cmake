# Run by cpack on each package it has built (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's DEB generator writes the package's three members (debian-binary,
# control.tar.gz, data.tar.gz) to files first and copies each file's mode into
# its ar header, so the header says 0600 under umask 077, 0664 under 002.
# dpkg ignores these modes, but they change the package's bytes: set them all
# to 0644, as dpkg-deb writes them. Every other header field is already fixed
# (owner 0/0, time SOURCE_DATE_EPOCH).
#
# An ar archive: "!<arch>\n", then per member a 60-byte header (name 16, time
# 12, owner 6, group 6, mode 8, size 10, "`\n" 2) and its data, padded to an
# even length.
set(_lumo_mode "100644  ")
set(_lumo_mode_file "${CPACK_TOPLEVEL_DIRECTORY}/lumo-ar-mode")
file(WRITE "${_lumo_mode_file}" "${_lumo_mode}")
find_program(_lumo_dd dd REQUIRED)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  file(SIZE "${package}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 trailer)
    if(NOT trailer STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT mode STREQUAL _lumo_mode)
      math(EXPR at "${offset} + 40")
      execute_process(
        COMMAND "${_lumo_dd}" "if=${_lumo_mode_file}" "of=${package}" bs=1 seek=${at} count=8
                conv=notrunc status=none
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${package}: cannot set the mode of the member at byte ${offset}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
