tessaro_add_bench(buffer_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/buffer_read.cpp LIBS project)
add_dependencies(bench_buffer_read velbin)
