tessaro_add_test(mes_backup_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/MesBackupTest.cpp
  LIBS mes)
