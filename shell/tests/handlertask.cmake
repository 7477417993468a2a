# The S handler's task dialog and Automatic > Connect with its task.
tessaro_add_test(shell_handler_task_test LABEL shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HandlerTaskTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/QtTestApp.cpp
  LIBS shell_gui Qt6::Test)
