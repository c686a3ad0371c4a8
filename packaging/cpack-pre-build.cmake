# Run by cpack on the staged files just before it packs them
# (CPACK_PRE_BUILD_SCRIPTS). Files get their modes from install() (0755 the
# program, 0644 the rest), but the folders CPack makes on the way follow the
# caller's umask: set them to 0755, as Debian wants, so that the package does
# not depend on who builds it.
file(GLOB_RECURSE _lumo_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS _lumo_staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
