# Makes the private home, XDG and temporary folders that the test presets point every
# test at, so that nothing a test does lands in the user's own files.
if(NOT DEFINED ENV{ZELK_TEST_HOME})
  message(STATUS "ZELK_TEST_HOME is not set: the tests run with the caller's own home")
  return()
endif()
# Temporary files too: a test whose child process ends without its clean-up
# (a death test) leaves its files there, emptied at the start of each run.
if(DEFINED ENV{TMPDIR})
  file(REMOVE_RECURSE "$ENV{TMPDIR}")
endif()
foreach(variable HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME TMPDIR)
  if(DEFINED ENV{${variable}})
    file(MAKE_DIRECTORY "$ENV{${variable}}")
  endif()
endforeach()
