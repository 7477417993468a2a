tessaro_add_test(project_projproduction_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjProductionTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_projproduction_test velbin)
add_dependencies(project_projproduction_test frostid)
