# The device library's tests, shared by the Linux and the Windows builds.
set(LUMO_DEVICE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/device_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_eeprom_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_eeprom_transfer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_discovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_port_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_retry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_identity_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_random_replies_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_scenario_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_misuse_test.cpp)
