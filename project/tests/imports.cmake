# File imports: the file-parser library (build/bin/libquarnel.so, copied into the test's
# program folder), the import model, remapping, preparation and the checksum plug-in.
tessaro_add_test(project_imports_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ImportParseTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/FileImportTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/RemapTest.cpp
  LIBS project quarnel_core tessaro_projbuilder)
add_dependencies(project_imports_test velbin quarnel)
