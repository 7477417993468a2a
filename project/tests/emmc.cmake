tessaro_add_test(project_emmc_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCImageTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCOptionTest.cpp
  LIBS project)

tessaro_add_test(project_emmcproject_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCProjectTest.cpp
  LIBS project tessaro_projbuilder progsim)
add_dependencies(project_emmcproject_test velbin)

tessaro_add_test(project_zembrin_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ZembrinTest.cpp
  LIBS project)
add_dependencies(project_zembrin_test zembrin)

tessaro_add_test(project_mcard_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/MCardTest.cpp
  LIBS project)
add_dependencies(project_mcard_test chipdb_folder)
