tessaro_add_test(jobs_reporter_job_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReporterJobTest.cpp
  LIBS jobs devices_fakes progsim)
