# The serial-number provider, its files and the reference generators.
tessaro_add_test(perchip_sn_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNTestSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNProviderTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNCFileTest.cpp
  LIBS perchip)
add_dependencies(perchip_sn_test sngen_all sngen_tests)
