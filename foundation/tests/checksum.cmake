tessaro_add_test(foundation_checksum_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChecksumTest.cpp
  LIBS foundation)
