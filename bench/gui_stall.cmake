# The GUI thread's longest stall on four roads; the demo client's scene is a program of its
# own (its window classes share names with the operator program's).
if(TARGET rmtclient)
  tessaro_add_bench(gui_stall SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui_stall.cpp
    LIBS shell_gui demo_bench_flow progsim)
  tessaro_add_bench(gui_stall_demo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui_stall_demo.cpp
    LIBS demo_client_ui demo_bench_flow progsim rmtclient)
  foreach(t bench_gui_stall bench_gui_stall_demo)
    target_compile_definitions(${t} PRIVATE BENCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
  add_dependencies(bench_gui_stall bench_gui_stall_demo tessaro progsim_exe khandler-sim velbin frostid
    chipdb_folder oem_archives)
endif()
