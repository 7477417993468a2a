tessaro_add_test(devices_link_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/LinkTest.cpp
  LIBS devices devices_fakes progsim)
