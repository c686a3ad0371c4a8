# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE).
#
# The Debian package of one commit must have the same bytes whoever builds it,
# wherever and whenever. CPack's DEB generator stamps every member of the
# archive, and every file and folder in it, with SOURCE_DATE_EPOCH when that
# is set; unset, it would take the staged files' times, which are the time of
# the build. So when the caller gives no SOURCE_DATE_EPOCH, take the time of
# the last commit, or, outside a git checkout (a source tarball), the date of
# the latest changelog entry, which is what dpkg-buildpackage uses.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "")
  find_program(_lumo_git git)
  if(_lumo_git)
    execute_process(
      COMMAND "${_lumo_git}" -C "${CPACK_LUMO_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      set(_epoch "")
    endif()
  endif()
  if(NOT _epoch MATCHES "^[0-9]+$")
    find_program(_lumo_parsechangelog dpkg-parsechangelog)
    if(_lumo_parsechangelog)
      execute_process(
        COMMAND "${_lumo_parsechangelog}" -l "${CPACK_LUMO_SOURCE_DIR}/packaging/changelog"
                -STimestamp
        OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  else()
    message(WARNING "No SOURCE_DATE_EPOCH, no git history and no changelog date: "
                    "the package carries the build's time stamps")
  endif()
endif()
