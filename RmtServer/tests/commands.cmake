# The remote commands end to end: tessaro in server mode as a process, progsim's executable
# found by network discovery on the loopback (fixed discovery ports, hence the lock).
tessaro_add_test(remote_commands_test LABEL remote
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/RemoteCommandsTest.cpp
          ${CMAKE_SOURCE_DIR}/perchip/tests/SNTestSupport.cpp
  LIBS rmtclient rmt_test_support demo_bench_flow progsim perchip
  RESOURCE_LOCK udp_discovery TIMEOUT 120)
target_compile_definitions(remote_commands_test PRIVATE TESSARO_EXE="$<TARGET_FILE:tessaro>"
  PROGSIM_EXE="$<TARGET_FILE:progsim_exe>" TESSARO_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(remote_commands_test tessaro progsim_exe velbin chipdb_folder sngen_tests)
