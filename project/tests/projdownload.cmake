tessaro_add_test(project_projdownload_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjDownloadTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_projdownload_test velbin)
