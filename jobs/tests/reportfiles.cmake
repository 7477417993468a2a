tessaro_add_test(jobs_reportfiles_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReportFilesTest.cpp
  LIBS jobs PkgConfig::JSONCPP)
