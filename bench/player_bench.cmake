# The player's own costs: one feeder pass against the bare decoder, the open
# of a large file, the CPU time of paced playback through the sound device,
# and rendering to a WAV file against the bare decoder. It builds its files
# with the test support's fixture maker.
if(TARGET zelk_test_support)
  add_executable(player_bench player_bench.cpp player_bench_render.cpp)
  target_link_libraries(player_bench PRIVATE zelk_window zelk_render zelk_test_support
                                             zelk_warnings benchmark::benchmark)
  target_include_directories(player_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
