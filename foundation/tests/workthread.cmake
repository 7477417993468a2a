tessaro_add_test(foundation_workthread_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/WorkThreadTest.cpp
  LIBS foundation)
