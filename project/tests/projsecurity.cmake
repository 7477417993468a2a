tessaro_add_test(project_projsecurity_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjSecurityTest.cpp
  LIBS project)
