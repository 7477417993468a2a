tessaro_add_test(jobs_reporter_project_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReporterProjectTest.cpp
  LIBS jobs tessaro_projbuilder)
add_dependencies(jobs_reporter_project_test velbin)
