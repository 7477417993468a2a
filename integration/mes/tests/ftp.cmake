tessaro_add_test(mes_ftp_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/FtpReaderTest.cpp
  LIBS mes)
