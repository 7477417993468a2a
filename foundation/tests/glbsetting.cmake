tessaro_add_test(foundation_glbsetting_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/GlbSettingTest.cpp
  LIBS foundation)
