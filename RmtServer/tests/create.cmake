# Project creation through the remote commands, with the service in the test process.
tessaro_add_test(remote_create_test LABEL remote
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/RemoteCreateTest.cpp
  LIBS RmtServer tessaro_run rmtclient rmt_test_support tessaro_projbuilder)
add_dependencies(remote_create_test velbin quarnel crcchk kadrel chipdb_folder)
tessaro_keep_qt_loaded(remote_create_test)
