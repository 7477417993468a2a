tessaro_add_test(devices_automatic_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AutomaticTest.cpp
  LIBS devices)
