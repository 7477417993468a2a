tessaro_add_test(devices_devmng_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DevMngTest.cpp
  LIBS devices progsim devices_fakes
  RESOURCE_LOCK udp_discovery)
