tessaro_add_test(jobs_reportlive_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReportLiveCountersTest.cpp
  LIBS jobs progsim PkgConfig::JSONCPP)
