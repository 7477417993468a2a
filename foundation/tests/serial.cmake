tessaro_add_test(foundation_serial_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SerialTest.cpp
  LIBS foundation)
