tessaro_add_bench(emmc_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/emmc_image.cpp LIBS project)
