# Runs after the test list of engine_tests has been read.
foreach(test IN LISTS engine_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK engine_debug_log)
endforeach()
