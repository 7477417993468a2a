add_library(rmt_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/RmtTestSupport.cpp)
target_link_libraries(rmt_test_support PUBLIC rmtclient)
tessaro_add_test(remote_service_test LABEL remote
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ServiceTest.cpp
          ${CMAKE_SOURCE_DIR}/perchip/tests/SNTestSupport.cpp
  LIBS RmtServer tessaro_run rmtclient rmt_test_support progsim snserver_sim devices_fakes tessaro_projbuilder PkgConfig::JSONCPP)
add_dependencies(remote_service_test sngen_tests velbin)
