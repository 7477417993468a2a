# The program (shell/, tessaro) in server mode, started by each test through the client library.
tessaro_add_test(remote_process_test LABEL remote
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ServerProcessTest.cpp
  LIBS rmtclient rmt_test_support)
target_compile_definitions(remote_process_test PRIVATE TESSARO_EXE="$<TARGET_FILE:tessaro>")
add_dependencies(remote_process_test tessaro)
