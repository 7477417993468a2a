tessaro_add_bench(project_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_file.cpp LIBS project)
