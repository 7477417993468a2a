tessaro_add_test(devices_productionsites_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProductionSitesTest.cpp
  LIBS devices devices_fakes progsim PkgConfig::JSONCPP)
