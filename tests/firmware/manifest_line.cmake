# Runs one manifest line through the build's parser and prints what it made
# of it: cmake -DLINE=... -P manifest_line.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../firmware/manifest.cmake)
lumo_parse_manifest_line("test manifest" "${LINE}")
message("parsed ${manifest_name} ${manifest_file} ${manifest_word} placeholder=${manifest_placeholder}")
