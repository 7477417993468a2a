tessaro_add_test(devices_sitemaintenance_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteMaintenanceTest.cpp
  LIBS devices)
