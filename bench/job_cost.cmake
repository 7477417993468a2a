tessaro_add_bench(job_cost SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_cost.cpp LIBS jobs devices progsim)
