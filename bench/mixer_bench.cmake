# The mixer's cost and quality, and the resampler candidates it was chosen
# against. The candidate libraries are linked into this program only.
pkg_check_modules(MIXER_BENCH_CANDIDATES REQUIRED IMPORTED_TARGET samplerate speexdsp)
add_executable(mixer_bench mixer_bench.cpp mixer_kernel_bench.cpp mixer_candidates_bench.cpp
                           mixer_spatial_bench.cpp)
target_link_libraries(mixer_bench PRIVATE zelk_dsound zelk_warnings benchmark::benchmark
                                          PkgConfig::MIXER_BENCH_CANDIDATES)
target_include_directories(mixer_bench PRIVATE ${PROJECT_SOURCE_DIR})
