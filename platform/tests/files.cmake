tessaro_add_test(platform_files_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/FilesTest.cpp
  LIBS platform)
