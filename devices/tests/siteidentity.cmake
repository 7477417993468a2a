tessaro_add_test(devices_siteidentity_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteIdentityTest.cpp
          ${PROJECT_SOURCE_DIR}/tools/progsim/Identity.cpp
          ${PROJECT_SOURCE_DIR}/tools/progsim/Discovery.cpp
  LIBS devices)
