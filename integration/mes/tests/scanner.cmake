tessaro_add_test(mes_scanner_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ScannerTest.cpp
  LIBS mes util)
