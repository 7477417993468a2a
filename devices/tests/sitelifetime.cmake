tessaro_add_test(devices_sitelifetime_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteLifetimeTest.cpp
  LIBS devices devices_fakes progsim PkgConfig::JSONCPP)
