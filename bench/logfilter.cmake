tessaro_add_bench(logfilter SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logfilter.cpp LIBS shell_gui)
