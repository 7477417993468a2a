tessaro_add_test(devices_countdown_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/CountdownTest.cpp
  LIBS devices)
