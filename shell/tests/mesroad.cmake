# The MES roads of the operator program (Excel MES, Ambrel, Veltra) on a simulated site, with
# workbook tables, a scanner double, the Veltra library double and an FTP server.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
tessaro_add_test(shell_mes_road_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/MesRoadTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui demo_bench_flow progsim Qt6::Test PkgConfig::XLSXWRITER
  RESOURCE_LOCK udp_discovery TIMEOUT 240)
target_compile_definitions(shell_mes_road_test PRIVATE VELTRA_DOUBLE="$<TARGET_FILE:mes_veltra_double>")
add_dependencies(shell_mes_road_test velbin frostid chipdb_folder mes_veltra_double)
