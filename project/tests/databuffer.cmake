# Test builds of the storage library (build/tests/plugins): one without GetBufferInfoExt,
# one that records how SerialBufferInfo is called, one of another interface version. The tests copy the one they need into
# their program folder as libvelbin.so.
foreach(variant noinfoext hooks otherabi)
  add_library(velbin_${variant} SHARED ${PROJECT_SOURCE_DIR}/plugins/velbin/Velbin.cpp)
  target_include_directories(velbin_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(velbin_${variant} PRIVATE PkgConfig::TINYXML2)
  set_target_properties(velbin_${variant} PROPERTIES CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins)
endforeach()
target_compile_definitions(velbin_noinfoext PRIVATE VELBIN_TEST_WITHOUT_INFO_EXT)
target_compile_definitions(velbin_hooks PRIVATE VELBIN_TEST_HOOKS)
target_compile_definitions(velbin_otherabi PRIVATE VELBIN_TEST_ABI_VERSION=999)
target_sources(velbin_hooks PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/VelbinTestHooks.cpp)

tessaro_add_test(project_databuffer_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DataBufferTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_databuffer_test velbin velbin_noinfoext velbin_hooks velbin_otherabi)

tessaro_add_test(project_blockmap_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/BlockMapTest.cpp
  LIBS project)
add_dependencies(project_blockmap_test velbin)
