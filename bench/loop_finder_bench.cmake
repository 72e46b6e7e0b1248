# The loop finder on a three-minute stereo stream at 44.1 kHz against the
# decode alone. It builds its file with the test support's music maker.
if(TARGET zelk_test_support AND TARGET zelk_loops)
  add_executable(loop_finder_bench loop_finder_bench.cpp)
  target_link_libraries(loop_finder_bench PRIVATE zelk_loops zelk_test_support zelk_warnings
                                                  benchmark::benchmark)
  target_include_directories(loop_finder_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
