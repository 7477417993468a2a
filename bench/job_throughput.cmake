tessaro_add_bench(job_throughput SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_throughput.cpp LIBS devices progsim project)
add_dependencies(bench_job_throughput velbin frostid)
