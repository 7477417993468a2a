tessaro_add_test(devices_packet_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/PacketTest.cpp
  LIBS devices devices_fakes)
