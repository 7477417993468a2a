tessaro_add_test(project_drvsettings_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DrvSettingsTest.cpp
  LIBS project)
tessaro_add_test(project_extdata_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ExtDataTest.cpp
  LIBS project)
tessaro_add_test(project_chiprecords_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipRecordsTest.cpp
  LIBS project)
tessaro_add_test(project_chipoption_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChipOptionTest.cpp
  LIBS project)
tessaro_add_test(project_drvfeatures_test LABEL project
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DrvFeaturesTest.cpp
  LIBS project)
