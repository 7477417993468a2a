tessaro_add_test(project_projfile_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjFileTest.cpp
  LIBS project tessaro_projbuilder)
