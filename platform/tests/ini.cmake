tessaro_add_test(platform_ini_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/IniTest.cpp
  LIBS platform)
