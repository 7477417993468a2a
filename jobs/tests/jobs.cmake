tessaro_add_test(jobs_sitejob_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteJobTest.cpp
  LIBS jobs devices_fakes progsim PkgConfig::JSONCPP)
tessaro_add_test(jobs_panel_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/PanelTest.cpp
  LIBS jobs devices_fakes PkgConfig::JSONCPP)
tessaro_add_test(jobs_operation_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/OperationCtlTest.cpp
  LIBS jobs devices_fakes progsim PkgConfig::JSONCPP)
tessaro_add_test(jobs_sitepoll_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SitePollTest.cpp
  LIBS jobs devices_fakes progsim PkgConfig::JSONCPP)
