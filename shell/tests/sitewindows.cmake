if(TARGET devices_ui)
  tessaro_add_test(shell_site_windows_test LABEL shell
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteWindowsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
    LIBS devices_ui demo_bench_flow progsim Qt6::Test
    RESOURCE_LOCK udp_discovery)
endif()
