tessaro_add_test(devices_progsim_exe_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ProgsimExeTest.cpp
  LIBS devices)
add_dependencies(devices_progsim_exe_test progsim_exe)
