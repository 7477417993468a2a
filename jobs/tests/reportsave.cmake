tessaro_add_test(jobs_reportsave_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReportSaveTest.cpp
  LIBS jobs)
add_dependencies(jobs_reportsave_test reportcsv frostid)
