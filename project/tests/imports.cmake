# File imports: the file-parser library (build/bin/libquarnel.so, copied into the test's
# program folder), the import model, remapping, preparation and the checksum plug-in.
tessaro_add_test(project_imports_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ImportParseTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/FileImportTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/RemapTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChecksumPluginTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ImportFuzzTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/PrepareBufferTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProjImportTagsTest.cpp
  LIBS project quarnel_core tessaro_projbuilder)
add_dependencies(project_imports_test velbin quarnel)
# Test build of the checksum library whose name list overruns its buffer.
add_library(crcchk_greedy SHARED ${PROJECT_SOURCE_DIR}/plugins/crcchk/CrcChk.cpp)
target_include_directories(crcchk_greedy PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(crcchk_greedy PRIVATE CRCCHK_TEST_GREEDY)
set_target_properties(crcchk_greedy PROPERTIES CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins)
add_dependencies(project_imports_test crcchk crcchk_greedy)
