tessaro_add_test(project_projinfo_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjInfoTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_projinfo_test velbin)

tessaro_add_test(project_projremote_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjRemoteInfoTest.cpp
  LIBS project)
