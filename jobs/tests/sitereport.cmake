tessaro_add_test(jobs_sitereport_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteReportTest.cpp
  LIBS jobs devices_fakes progsim PkgConfig::JSONCPP)
