tessaro_add_test(devices_autoconnect_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AutoConnectTest.cpp
  LIBS devices progsim PkgConfig::JSONCPP
  RESOURCE_LOCK udp_discovery)
