# The automatic run with the K handler double: Automatic > Connect, Program, a lot of chips
# placed by the double and their results reported back. Label shell, as the other window
# tests: its windows run Qt's own worker threads, which the thread checker cannot see into.
tessaro_add_test(shell_handler_run_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HandlerRunTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui demo_bench_flow progsim Qt6::Test
  RESOURCE_LOCK udp_discovery TIMEOUT 240)
add_dependencies(shell_handler_run_test khandler-sim velbin frostid chipdb_folder oem_archives)
