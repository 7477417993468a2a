tessaro_add_test(handlers_kprotocol_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/KProtocolTest.cpp
  LIBS handlers)
