tessaro_add_test(jobs_adapternotifydoc_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AdapterNotifyDocTest.cpp
  LIBS jobs PkgConfig::JSONCPP)
