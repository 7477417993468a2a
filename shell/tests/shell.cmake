tessaro_add_test(shell_logic_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ShellLogicTest.cpp
  LIBS shell_gui)
tessaro_add_test(shell_widgets_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ShellWidgetsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
# The start-up test makes the Veltra MES over the test double of the customer's library and
# shows the edition archives of the build.
if(TARGET mes)
  target_compile_definitions(shell_widgets_test PRIVATE VELTRA_DOUBLE="$<TARGET_FILE:mes_veltra_double>")
  add_dependencies(shell_widgets_test mes_veltra_double oem_archives)
endif()
if(TARGET sngen_all)
  add_dependencies(shell_widgets_test sngen_all)
endif()
tessaro_add_test(shell_controls_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ControlsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
tessaro_add_test(shell_screenshot_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ScreenshotTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui demo_bench_flow progsim Qt6::Test
  RESOURCE_LOCK udp_discovery)
add_dependencies(shell_screenshot_test velbin frostid chipdb_folder)
# Under a virtual X server (xvfb-run): start, connect the simulated sites, exit on SIGTERM.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME shell_xvfb_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_smoke.sh ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/Kestro)
  set_tests_properties(shell_xvfb_smoke PROPERTIES LABELS shell TIMEOUT 120 RESOURCE_LOCK udp_discovery)
  # The demo client starts a windowed server; its window leaves the client the focus.
  add_test(NAME shell_server_frame_xvfb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/server_frame_xvfb.sh ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(shell_server_frame_xvfb PROPERTIES LABELS shell TIMEOUT 120)
endif()
# The shipped program in Chinese and English, and without its translation file.
add_test(NAME shell_language_start
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/language_start.py ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(shell_language_start PROPERTIES LABELS shell TIMEOUT 180)
