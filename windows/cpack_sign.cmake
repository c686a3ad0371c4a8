# Run by CPack before each package is made (CPACK_PRE_BUILD_SCRIPTS, before
# cpack_reproducible.cmake gives the files their time): each program on
# LUMO_SIGNED_PROGRAMS (windows/CMakeLists.txt) goes through
# scripts/sign-windows.sh, which signs it when the environment hands it a
# certificate and otherwise only gives it the form a removed signature leaves.
# A program the package carries that is not on the list, or one on the list
# that is not packed, stops the packing: no program ships unsigned by an
# oversight. The uninstaller and the installer are signed by makensis'
# !uninstfinalize and !finalize (CPACK_NSIS_DEFINES).

if(DEFINED CPACK_PACKAGE_FILES) # after packing: nothing to do
  return()
endif()

file(GLOB_RECURSE packed RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_DIRECTORY}/*.dll")
set(unlisted ${packed})
if(CPACK_LUMO_SIGNED_PROGRAMS)
  list(REMOVE_ITEM unlisted ${CPACK_LUMO_SIGNED_PROGRAMS})
endif()
if(unlisted)
  message(FATAL_ERROR "programs packed but not on LUMO_SIGNED_PROGRAMS (windows/CMakeLists.txt), "
                      "so they would ship unsigned: ${unlisted}")
endif()
foreach(program IN LISTS CPACK_LUMO_SIGNED_PROGRAMS)
  if(NOT EXISTS "${CPACK_TEMPORARY_DIRECTORY}/${program}")
    message(FATAL_ERROR "${program} is on LUMO_SIGNED_PROGRAMS but not packed")
  endif()
  execute_process(
    COMMAND bash "${CPACK_LUMO_SIGN_SCRIPT}" program "${CPACK_TEMPORARY_DIRECTORY}/${program}"
            "${CPACK_NSIS_DISPLAY_NAME}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${program} could not be signed (above)")
  endif()
endforeach()
