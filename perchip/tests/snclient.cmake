tessaro_add_test(perchip_snclient_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SnClientTest.cpp
  LIBS perchip snserver_sim)
add_dependencies(perchip_snclient_test snserver_sim_exe)
