add_library(nand_encode_stub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/NandEncodeStub.c)
set_target_properties(nand_encode_stub PROPERTIES OUTPUT_NAME nand_encode
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
tessaro_add_test(devices_request_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/RequestTest.cpp
  LIBS devices devices_fakes)
add_dependencies(devices_request_test nand_encode_stub)
