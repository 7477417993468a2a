# The option and driver-configuration libraries' system side (callbacks, Config parameters).
tessaro_add_test(project_chipdlg_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipDlgLibsTest.cpp
  LIBS project)
# The reference libraries (plugins/chipdlg) are defined later in the tree: names resolve
# at generation time.
add_dependencies(project_chipdlg_test chipdb_folder trelvo kadrel)
tessaro_keep_qt_loaded(project_chipdlg_test)
