# The serial-number provider, its files and the reference generators.
tessaro_add_test(perchip_sn_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNTestSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNProviderTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNCFileTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNGeneratorsTest.cpp
  LIBS perchip)
add_dependencies(perchip_sn_test sngen_all sngen_tests)

# The kill test and its child, which runs beside it in tests/.
add_executable(perchip_sn_killchild ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNKillChild.cpp)
target_link_libraries(perchip_sn_killchild PRIVATE perchip)
set_target_properties(perchip_sn_killchild PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
tessaro_add_test(perchip_sn_stress_test LABEL perchip TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNTestSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNStressTest.cpp
  LIBS perchip)
add_dependencies(perchip_sn_stress_test sngen_tests perchip_sn_killchild)

tessaro_add_test(perchip_sn_project_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNTestSupport.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/SNProjectTest.cpp
  LIBS perchip tessaro_projbuilder)
add_dependencies(perchip_sn_project_test sngen_all velbin)
