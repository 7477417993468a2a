add_library(test_frostid_partial MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/FrostidPartial.cpp)
set_target_properties(test_frostid_partial PROPERTIES PREFIX "lib" OUTPUT_NAME frostid
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins/partial)
tessaro_add_test(foundation_utils_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/UtilsTest.cpp
  LIBS foundation)
add_dependencies(foundation_utils_test frostid test_frostid_partial)
