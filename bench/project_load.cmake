tessaro_add_bench(project_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_load.cpp LIBS project)
add_dependencies(bench_project_load velbin frostid)
