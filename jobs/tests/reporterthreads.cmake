# Also built alone under -fsanitize=thread (a separate build tree) to check the locking.
tessaro_add_test(jobs_reporter_threads_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReporterThreadsTest.cpp
  LIBS jobs)
