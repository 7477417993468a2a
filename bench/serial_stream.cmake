tessaro_add_bench(serial_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_serial_stream.cpp LIBS foundation)
