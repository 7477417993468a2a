tessaro_add_test(shell_settings_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SettingsTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS shell_settings Qt6::Test)
tessaro_add_test(shell_settings_frame_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SettingsFrameTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
