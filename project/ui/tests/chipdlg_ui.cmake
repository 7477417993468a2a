# The Option and Config windows with the reference libraries' forms, offscreen.
tessaro_add_test(project_ui_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipDlgWindowsTest.cpp ${PROJECT_SOURCE_DIR}/shell/tests/QtTestApp.cpp
  LIBS project_ui)
add_dependencies(project_ui_test chipdb_folder trelvo kadrel)
# The demo's project as the shipped bench program writes it (--make-project).
add_dependencies(project_ui_test tessaro_demo_bench velbin)
target_compile_definitions(project_ui_test PRIVATE DEMO_BENCH_EXE="$<TARGET_FILE:tessaro_demo_bench>")
