tessaro_add_test(devices_netdiscovery_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/NetDiscoveryTest.cpp
          ${PROJECT_SOURCE_DIR}/tools/progsim/Discovery.cpp
  LIBS devices
  RESOURCE_LOCK udp_discovery)
