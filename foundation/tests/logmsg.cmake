tessaro_add_test(foundation_logmsg_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/LogMsgTest.cpp
  LIBS foundation)
