tessaro_add_test(perchip_uidlog_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/UIDLogTest.cpp
  LIBS perchip PkgConfig::JSONCPP)
