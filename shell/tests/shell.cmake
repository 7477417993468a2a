tessaro_add_test(shell_logic_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ShellLogicTest.cpp
  LIBS shell_gui)
tessaro_add_test(shell_widgets_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ShellWidgetsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
tessaro_add_test(shell_controls_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ControlsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
tessaro_add_test(shell_screenshot_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ScreenshotTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui demo_bench_flow progsim Qt6::Test
  RESOURCE_LOCK udp_discovery)
add_dependencies(shell_screenshot_test velbin frostid chipdb_folder)
