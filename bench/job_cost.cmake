tessaro_add_bench(job_cost SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_cost.cpp LIBS tessaro_run jobs perchip project devices progsim)
add_dependencies(bench_job_cost sngen_all)
