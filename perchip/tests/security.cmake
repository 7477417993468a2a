# Security provisioning: request 164 served with the manager and the library doubles.
tessaro_add_test(perchip_security_test LABEL perchip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SecurityTest.cpp
  LIBS perchip devices_fakes)
add_dependencies(perchip_security_test secdoubles_all)
