tessaro_add_test(handlers_plcprotocol_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/PlcProtocolTest.cpp
  LIBS handlers PkgConfig::LIBMODBUS)
