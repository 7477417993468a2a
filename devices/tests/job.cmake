tessaro_add_test(devices_job_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/JobTest.cpp
  LIBS devices devices_fakes progsim)
