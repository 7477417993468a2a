tessaro_add_test(handlers_fprotocol_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/FProtocolTest.cpp
  LIBS handlers)
