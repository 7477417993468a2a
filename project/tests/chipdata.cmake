tessaro_add_test(project_chipdata_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipDataTest.cpp
  LIBS project)
