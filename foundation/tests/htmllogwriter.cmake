tessaro_add_test(foundation_htmllog_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HtmlLogWriterTest.cpp
  LIBS foundation)
