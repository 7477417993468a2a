tessaro_add_test(shell_operation_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/OperationWindowTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui demo_bench_flow progsim Qt6::Test
  RESOURCE_LOCK udp_discovery TIMEOUT 180)
add_dependencies(shell_operation_test velbin frostid chipdb_folder sngen_all)
