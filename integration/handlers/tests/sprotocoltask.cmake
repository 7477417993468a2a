tessaro_add_test(handlers_sprotocoltask_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SProtocolTaskTest.cpp
  LIBS handlers)
