tessaro_add_bench(connect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connect.cpp LIBS devices progsim)
