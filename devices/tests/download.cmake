tessaro_add_test(devices_hostdownload_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HostDownloadTest.cpp
  LIBS devices devices_fakes progsim)
tessaro_add_test(devices_siteenv_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SiteEnvTest.cpp
  LIBS devices devices_fakes progsim)
tessaro_add_test(devices_emmcdownload_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCDownloadTest.cpp
  LIBS devices devices_fakes progsim)
