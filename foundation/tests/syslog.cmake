tessaro_add_test(foundation_syslog_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SysLogTest.cpp
  LIBS foundation PkgConfig::JSONCPP)
