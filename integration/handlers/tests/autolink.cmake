# The S link made by the factory listens on its fixed port: one program at a time.
tessaro_add_test(handlers_factory_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AutoLinkTest.cpp
  LIBS handlers PkgConfig::LIBMODBUS
  RESOURCE_LOCK handlers_s_ports)
