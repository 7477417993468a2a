tessaro_add_test(perchip_sndatafile_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SnDataFileTest.cpp
  LIBS perchip)
