tessaro_add_test(mes_adapter_export_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AdapterSNExportTest.cpp
  LIBS mes PkgConfig::XLSXWRITER)
