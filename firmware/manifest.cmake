# One line of firmware/manifest.txt: name file size checksum kind. Sets
# manifest_name, manifest_file, manifest_word and manifest_placeholder (true
# for kind "placeholder", false for "real") in the caller's scope; stops the
# configuration with a clear message on anything else.
function(lumo_parse_manifest_line manifest line)
  string(REGEX MATCH "^([A-Za-z_]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+(0x[0-9A-Fa-f]+)[ \t]+([^ \t]+)[ \t]*$" ok "${line}")
  if(NOT ok)
    message(FATAL_ERROR "Malformed line in ${manifest} (name file size checksum kind): '${line}'")
  endif()
  set(kind ${CMAKE_MATCH_5})
  if(kind STREQUAL "placeholder")
    set(manifest_placeholder true PARENT_SCOPE)
  elseif(kind STREQUAL "real")
    set(manifest_placeholder false PARENT_SCOPE)
  else()
    message(FATAL_ERROR "Firmware image ${CMAKE_MATCH_1}: kind '${kind}' in ${manifest} is neither 'real' nor 'placeholder'")
  endif()
  set(manifest_name ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(manifest_file ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(manifest_word ${CMAKE_MATCH_4} PARENT_SCOPE)
endfunction()
