tessaro_add_test(project_emmc_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCImageTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/EMMCOptionTest.cpp
  LIBS project)
