tessaro_add_test(foundation_netsocket_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/NetSocketTest.cpp
  LIBS foundation)
