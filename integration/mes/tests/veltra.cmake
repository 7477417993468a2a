# The customer library double: plugins/mesdoubles.
tessaro_add_test(mes_veltra_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/VeltraTest.cpp
  LIBS mes)
target_compile_definitions(mes_veltra_test PRIVATE VELTRA_DOUBLE="$<TARGET_FILE:mes_veltra_double>")
add_dependencies(mes_veltra_test mes_veltra_double)
