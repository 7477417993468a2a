tessaro_add_bench(download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/download.cpp LIBS demo_bench_flow progsim)
add_dependencies(bench_download velbin frostid chipdb_folder tessaro_demo_bench)
