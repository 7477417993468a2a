if(TARGET jobs_reports_ui AND TARGET mes)
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
  tessaro_add_test(shell_production_windows_test LABEL shell
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProductionWindowsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
    LIBS jobs_reports_ui mes demo_bench_flow progsim Qt6::Test PkgConfig::XLSXWRITER
    RESOURCE_LOCK udp_discovery)
endif()
