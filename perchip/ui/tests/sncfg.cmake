# The serial-number windows, offscreen, with the reference generators and SNStep's form.
tessaro_add_test(perchip_ui_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNCfgDialogTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS perchip_ui)
add_dependencies(perchip_ui_test sngen_all)
