tessaro_add_test(shell_oembranding_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/OEMBrandingTest.cpp
  LIBS shell_core zip_fixtures PkgConfig::STB)
# the test reads the edition archives the build packs
add_dependencies(shell_oembranding_test oem_archives)
