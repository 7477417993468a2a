# The server mode with its main window in the test process (offscreen): a remote job drives
# the operation window; screenshots server-window-*.png.
if(TARGET shell_server)
  tessaro_add_test(shell_server_window_test LABEL shell
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ServerWindowTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
    LIBS shell_server rmt_test_support demo_bench_flow progsim Qt6::Test
    RESOURCE_LOCK udp_discovery TIMEOUT 180)
  add_dependencies(shell_server_window_test velbin chipdb_folder)
endif()
