# The serial-number windows, offscreen, with the reference generators and SNStep's form,
# and the server windows against the simulator (tools/snserver-sim).
tessaro_add_test(perchip_ui_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNCfgDialogTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNServerDialogTest.cpp
          ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS perchip_ui snserver_sim tessaro_projbuilder)
add_dependencies(perchip_ui_test sngen_all velbin)
