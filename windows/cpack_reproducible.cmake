# Run by CPack around each package (CPACK_PRE_BUILD_SCRIPTS and
# CPACK_POST_BUILD_SCRIPTS), so that two builds of one commit give the same
# installer and zip byte for byte, wherever and whenever they are made.
#
# Before packing: every staged file and folder gets the time of the commit
# (SOURCE_DATE_EPOCH; the last commit's time when unset), for any generator
# that stores file times (the zip does until it is rewritten; the installer
# is made with SetDateSave off).
# After packing (the zip): Debian's strip-nondeterminism puts the entries in
# name order and gives each that time, permissions 0644 (0755 where the
# owner may run it) and owner 0/0, also in the extra fields in which CPack's
# zip writer keeps the files' access and change times, which no touch can
# fix. For the installer, the uninstaller's file and folder lists are given
# in name order.

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_LUMO_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no SOURCE_DATE_EPOCH, and ${CPACK_LUMO_SOURCE_DIR} is no git "
                      "checkout to take the last commit's time from")
endif()

if(NOT DEFINED CPACK_PACKAGE_FILES) # before packing
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(APPEND staged "${CPACK_TEMPORARY_DIRECTORY}")
  execute_process(COMMAND touch -h -d "@${epoch}" ${staged} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the times of the staged files")
  endif()
  if(CPACK_GENERATOR STREQUAL "NSIS")
    # The uninstaller's lists, which CPack writes in the order the folder
    # listing gives (and takes from here when they are set): files in name
    # order, then folders, the deepest first.
    file(GLOB_RECURSE files RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
    file(GLOB_RECURSE all RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" LIST_DIRECTORIES true
         "${CPACK_TEMPORARY_DIRECTORY}/*")
    set(folders ${all})
    if(files)
      list(REMOVE_ITEM folders ${files})
    endif()
    list(SORT files)
    list(SORT folders)
    list(REVERSE folders)
    set(CPACK_NSIS_DELETE_FILES "")
    foreach(f IN LISTS files)
      string(REPLACE "/" "\\" f "${f}")
      string(APPEND CPACK_NSIS_DELETE_FILES "  Delete \"$INSTDIR\\${f}\"\n")
    endforeach()
    set(CPACK_NSIS_DELETE_DIRECTORIES "")
    foreach(d IN LISTS folders)
      string(REPLACE "/" "\\" d "${d}")
      string(APPEND CPACK_NSIS_DELETE_DIRECTORIES "  RMDir \"$INSTDIR\\${d}\"\n")
    endforeach()
  endif()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  find_program(LUMO_STRIP_NONDETERMINISM strip-nondeterminism)
  if(NOT LUMO_STRIP_NONDETERMINISM)
    message(FATAL_ERROR "strip-nondeterminism is missing (Debian package strip-nondeterminism; "
                        "scripts/build-windows.sh installs it)")
  endif()
  foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND "${LUMO_STRIP_NONDETERMINISM}" --type zip --timestamp "${epoch}" "${zip}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip-nondeterminism could not normalise ${zip}")
    endif()
  endforeach()
endif()
