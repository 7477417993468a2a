# Project creation from parameters and templates, against the generated programmer-software
# folder (copied into the program folder with checksum plug-ins as <driver>.chk), the
# reference parser, storage and driver-configuration libraries.
tessaro_add_test(project_create_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjParamsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/CreateProjectTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/CreateByTemplateTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_create_test velbin quarnel crcchk kadrel chipdb_folder)
tessaro_keep_qt_loaded(project_create_test)
