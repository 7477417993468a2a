# The demo client's logic, headless.
tessaro_add_test(demo_core_test LABEL demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DemoCoreTest.cpp
  LIBS demo_client_core)
# The windows, against two server processes of the program on simulated programmers.
tessaro_add_test(demo_client_test LABEL demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DemoClientTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS demo_client_ui demo_bench_flow Qt6::Test
  RESOURCE_LOCK udp_discovery TIMEOUT 300)
target_compile_definitions(demo_client_test PRIVATE TESSARO_EXE="$<TARGET_FILE:tessaro>"
  PROGSIM_EXE="$<TARGET_FILE:progsim_exe>")
add_dependencies(demo_client_test tessaro progsim_exe velbin chipdb_folder)
