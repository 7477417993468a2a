tessaro_add_test(devices_siteidentity_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteIdentityTest.cpp
  LIBS devices progsim)
