tessaro_add_bench(import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/import.cpp LIBS project)
add_dependencies(bench_import velbin quarnel)
