tessaro_add_test(devices_usb_test LABEL devices
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/UsbTest.cpp
  LIBS devices devices_fakes progsim
  RESOURCE_LOCK udp_discovery)
