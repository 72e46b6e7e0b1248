# The setup-header check against the open it protects, on one large file.
if(TARGET zelk_test_support)
  add_executable(setup_check_bench setup_check_bench.cpp)
  target_link_libraries(setup_check_bench PRIVATE zelk_decoder zelk_test_support zelk_warnings
                                                  benchmark::benchmark)
  target_include_directories(setup_check_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
