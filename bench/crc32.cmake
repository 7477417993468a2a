tessaro_add_bench(crc32 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_crc32.cpp LIBS foundation ZLIB::ZLIB)
