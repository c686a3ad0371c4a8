# Turns a binary file into a C++ array definition at configure time, with
# CMake alone. Re-runs when the file changes.
#
# lumo_embed_bytes(<out-var> <file> <array-name>)
#   sets <out-var> to "const unsigned char <array-name>[] = {...};"
function(lumo_embed_bytes out_var file array_name)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Missing embedded data file: ${file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "const unsigned char ${array_name}[] = {\n    ${bytes}\n};" PARENT_SCOPE)
endfunction()

# lumo_file_size(<out-var> <file>)
function(lumo_file_size out_var file)
  file(SIZE "${file}" size)
  set(${out_var} ${size} PARENT_SCOPE)
endfunction()
