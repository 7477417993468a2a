tessaro_add_test(jobs_reporter_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReporterTest.cpp
  LIBS jobs)
