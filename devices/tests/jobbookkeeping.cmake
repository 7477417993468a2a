tessaro_add_test(devices_jobbookkeeping_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/JobBookkeepingTest.cpp
  LIBS devices devices_fakes progsim PkgConfig::JSONCPP)
