tessaro_add_test(devices_hostdownload_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HostDownloadTest.cpp
  LIBS devices devices_fakes progsim)
