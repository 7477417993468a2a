# eMMC projects created from an image and parameters (create/EMMCCreate.h), against the
# generated programmer-software folder and the reference storage, parser, checksum and
# driver-configuration libraries.
tessaro_add_test(project_emmccreate_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCCreateTest.cpp
  LIBS project tessaro_projbuilder)
add_dependencies(project_emmccreate_test velbin quarnel crcchk kadrel chipdb_folder)
tessaro_keep_qt_loaded(project_emmccreate_test)
