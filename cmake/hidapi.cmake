# hidapi: pkg-config where it exists (Linux hidraw), hidapi's own CMake
# package elsewhere. Two targets come out of it:
#   lumo_hidapi_headers - the declarations only (the device library, the sim)
#   lumo_hidapi         - the system's shared library (the real tool)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(HIDAPI IMPORTED_TARGET hidapi-hidraw)
endif()

add_library(lumo_hidapi_headers INTERFACE)
add_library(lumo_hidapi INTERFACE)
if(HIDAPI_FOUND)
  target_include_directories(lumo_hidapi_headers INTERFACE ${HIDAPI_INCLUDE_DIRS})
  target_link_libraries(lumo_hidapi INTERFACE PkgConfig::HIDAPI)
else()
  find_package(hidapi REQUIRED)
  # The package keeps its headers on hidapi::include; hidapi::hidapi only
  # links the backend, which carries them along.
  target_link_libraries(lumo_hidapi_headers INTERFACE hidapi::include)
  target_link_libraries(lumo_hidapi INTERFACE hidapi::hidapi)
endif()
