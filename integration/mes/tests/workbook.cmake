pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
tessaro_add_test(mes_workbook_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/WorkbookTest.cpp
  LIBS mes PkgConfig::XLSXWRITER zip_fixtures)
