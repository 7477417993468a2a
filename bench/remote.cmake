if(TARGET rmtclient)
  tessaro_add_bench(remote SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote.cpp LIBS rmtclient)
  add_dependencies(bench_remote tessaro)
endif()
