tessaro_add_test(devices_siterecord_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteRecordTest.cpp
  LIBS devices)
