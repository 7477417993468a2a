tessaro_add_test(handlers_sprotocol_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SProtocolTest.cpp
  LIBS handlers)
