tessaro_add_test(devices_netdiscovery_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/NetDiscoveryTest.cpp
  LIBS devices progsim
  RESOURCE_LOCK udp_discovery)
