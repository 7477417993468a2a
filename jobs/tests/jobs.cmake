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
tessaro_add_test(jobs_jobsn_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/JobSNTest.cpp
          ${CMAKE_SOURCE_DIR}/perchip/tests/SNTestSupport.cpp
  LIBS jobs devices_fakes progsim snserver_sim PkgConfig::JSONCPP)
add_dependencies(jobs_jobsn_test sngen_tests)
