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
