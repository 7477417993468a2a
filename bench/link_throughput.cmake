tessaro_add_bench(link_throughput SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link_throughput.cpp LIBS devices progsim)
