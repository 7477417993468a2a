tessaro_add_test(foundation_ziparchive_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ZipArchiveTest.cpp
  LIBS foundation zip_fixtures)
