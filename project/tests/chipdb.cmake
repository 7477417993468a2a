tessaro_add_test(project_chipdb_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/StdMesCfgTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipDbTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/OptionExtDbTest.cpp
  LIBS project)
# The tests read the generated programmer-software folder (tools/gen-chipdb).
add_dependencies(project_chipdb_test chipdb_folder)
