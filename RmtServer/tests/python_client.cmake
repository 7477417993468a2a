# A second Ice client in Python (Debian's python3-zeroc-ice, so Debian's interpreter), once
# in each encoding that clients speak.
foreach(enc 1.1 1.0)
  string(REPLACE "." "_" tag ${enc})
  add_test(NAME remote_python_client_encoding_${tag}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_client.py
      $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
      --Ice.Default.EncodingVersion=${enc})
  set_tests_properties(remote_python_client_encoding_${tag} PROPERTIES LABELS remote TIMEOUT 60)
endforeach()
# The server's log without a log template, and a damaged settings file told in the log and
# to the client.
add_test(NAME remote_python_server_log
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_server_log.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice)
set_tests_properties(remote_python_server_log PROPERTIES LABELS remote TIMEOUT 60)
# Stalled requests on many connections: what they make the server hold stays bounded.
add_test(NAME remote_python_connection_budget
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_connection_budget.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice)
# tsan_skip: the test weighs the server's resident memory, and the thread checker's shadow
# memory makes that several times larger whatever the server holds (601 MiB with nothing
# stalled past the bound).
set_tests_properties(remote_python_connection_budget PROPERTIES LABELS "remote;tsan_skip" TIMEOUT 90)
# A whole session from Python against the server process and progsim's programmers.
add_executable(rmt_make_project ${CMAKE_CURRENT_SOURCE_DIR}/tests/MakeProject.cpp)
set_target_properties(rmt_make_project PROPERTIES OUTPUT_NAME rmt-make-project
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(rmt_make_project PRIVATE demo_bench_flow perchip)
add_dependencies(rmt_make_project velbin chipdb_folder progsim_exe tessaro sngen_all secdoubles_all)
add_test(NAME remote_python_session
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_session.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
    $<TARGET_FILE:progsim_exe> $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR})
set_tests_properties(remote_python_session PROPERTIES LABELS remote TIMEOUT 120
  RESOURCE_LOCK udp_discovery)
# Serial numbers through the server process: a hundred Program jobs on progsim's sites, a
# failing socket and a link that breaks after its sockets reported.
add_test(NAME remote_python_serial_numbers
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_serial_numbers.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
    $<TARGET_FILE:progsim_exe> $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR})
set_tests_properties(remote_python_serial_numbers PROPERTIES LABELS "remote;e2e" TIMEOUT 240
  RESOURCE_LOCK udp_discovery)
# The server process runs every service of the operator program: a project with a
# serial-number configuration, UIDs and a security solution, from Python.
add_test(NAME remote_python_services
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_services.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
    $<TARGET_FILE:progsim_exe> $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR})
set_tests_properties(remote_python_services PROPERTIES LABELS remote TIMEOUT 120
  RESOURCE_LOCK udp_discovery)
# The same session against the server mode that shows the main window ([OCX] WindowEn=1).
add_test(NAME remote_python_services_window
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_services.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
    $<TARGET_FILE:progsim_exe> $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR} --window)
# tsan_skip: with its window the server runs Qt's own worker threads, whose orderings
# (uninstrumented Qt atomics and mutexes) the thread checker cannot see; the headless
# session above runs under it, this one in the normal and ASan runs.
set_tests_properties(remote_python_services_window PROPERTIES LABELS "remote;tsan_skip" TIMEOUT 120
  RESOURCE_LOCK udp_discovery)
# Under a virtual X server with a window manager: the server's main window and the first
# remote job's operation window stay below the demo client's window, which keeps the focus.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME remote_window_stacking_xvfb
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" /usr/bin/python3
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_window_stacking.py
      $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
      $<TARGET_FILE:progsim_exe> $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR})
  # tsan_skip: a windowed server, as remote_python_services_window.
  set_tests_properties(remote_window_stacking_xvfb PROPERTIES LABELS "remote;tsan_skip" TIMEOUT 180
    RESOURCE_LOCK udp_discovery)
  tessaro_label_needs(remote tessaro-demo-client)
endif()
tessaro_label_needs(remote tessaro progsim_exe rmt_make_project)
tessaro_label_needs(e2e tessaro progsim_exe rmt_make_project)

# The end of the server process while a remote project load runs (held on an FTP server):
# the end waits for the load, or, when it never finishes, ends the process in bounded time
# without freeing what the load uses.
add_test(NAME remote_python_end_during_load
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/ice_end_during_load.py
    $<TARGET_FILE:tessaro> ${CMAKE_CURRENT_SOURCE_DIR}/RemoteKestro.ice
    $<TARGET_FILE:rmt_make_project> ${CMAKE_BINARY_DIR})
set_tests_properties(remote_python_end_during_load PROPERTIES LABELS remote TIMEOUT 180)
