tessaro_add_test(handlers_serial_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SerialPortTest.cpp
  LIBS handlers)
