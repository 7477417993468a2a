add_executable(foundation_crash_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/CrashChild.cpp)
target_link_libraries(foundation_crash_child PRIVATE foundation Threads::Threads)
# exported symbols: the dump names the child's own functions
set_target_properties(foundation_crash_child PROPERTIES ENABLE_EXPORTS ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
tessaro_add_test(foundation_crashdump_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/CrashDumpTest.cpp
  LIBS foundation)
add_dependencies(foundation_crashdump_test foundation_crash_child)
