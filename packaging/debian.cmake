# What a Debian system expects beside the program: the manual page, the
# copyright file and the changelog, and the package's control fields. Both the
# Debian package and `cmake --install` put them in place.
include(GNUInstallDirs)

find_program(LUMO_GZIP gzip REQUIRED)

# Compressed as Debian wants them: best compression, no name or time stamp in
# the header, so that the same sources give the same bytes.
function(lumo_gzip source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${LUMO_GZIP}" -9n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${source}")
endfunction()

# A manual page for each program.
set(_man "")
foreach(program IN ITEMS lumo-update lumo-update-cli)
  lumo_gzip("${CMAKE_CURRENT_SOURCE_DIR}/${program}.1" "${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz")
  list(APPEND _man "${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz")
endforeach()
# The package is its own upstream (a native package): its changelog is
# changelog.gz, not changelog.Debian.gz.
set(_changelog "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
lumo_gzip("${CMAKE_CURRENT_SOURCE_DIR}/changelog" "${_changelog}")
add_custom_target(lumo_debian_docs ALL DEPENDS ${_man} "${_changelog}")

install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES copyright "${_changelog}" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumo Bridge support <support@lumo.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack puts it
# first and indents these lines as the Description field wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Lumo Update finds a Lumo Bridge lens-mount adapter plugged in over USB,
shows its model, firmware version and serial number, tells whether an
update is offered, and installs the firmware that it carries inside
itself. Every image is verified by the checksum the adapter reports
before the adapter's records are rewritten.

lumo-update-cli does the same from a terminal, for scripts and service
benches: it needs no display, lists adapters (also as JSON), updates one
or one after another, shows the history of every run, and tells the
outcome by its exit status.

The package holds the two programs, a udev rule that gives the user
logged in at the seat access to the adapter (USB 1fc9:0081), a desktop
entry, the icon, the AppStream metainfo, the manual pages and the bash
completion of lumo-update-cli.]=])
# Depends from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# wxWidgets' own texts (the message box's button) in the user's language, and
# a font that has the glyphs of the Japanese, Chinese and Korean catalogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wx3.2-i18n, fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Files get their modes from install() (0755 the programs, 0644 the rest); the
# folders get theirs from cpack-pre-build.cmake.
