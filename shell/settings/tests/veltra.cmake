# The Veltra MES settings window (needs the mes library).
if(TARGET mes)
  tessaro_add_test(shell_veltra_setting_test LABEL shell
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/VeltraSettingTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
    LIBS shell_settings mes Qt6::Test)
endif()
