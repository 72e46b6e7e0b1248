# The mixer's cost and quality, and, when their libraries are installed, the
# resampler candidates it was chosen against. The candidate libraries are
# linked into this program only; nothing else needs them.
pkg_check_modules(MIXER_BENCH_CANDIDATES IMPORTED_TARGET samplerate speexdsp)
add_executable(mixer_bench mixer_bench.cpp mixer_kernel_bench.cpp mixer_bench_previous_kernel.cpp
                           mixer_conversion_bench.cpp
                           mixer_spatial_bench.cpp)
target_link_libraries(mixer_bench PRIVATE zelk_dsound zelk_warnings benchmark::benchmark)
# The previous conversion is built as the mixer's own was.
set_source_files_properties(mixer_conversion_bench.cpp PROPERTIES COMPILE_OPTIONS -fopenmp-simd)
if(MIXER_BENCH_CANDIDATES_FOUND)
  target_sources(mixer_bench PRIVATE mixer_candidates_bench.cpp)
  target_link_libraries(mixer_bench PRIVATE PkgConfig::MIXER_BENCH_CANDIDATES)
else()
  message(STATUS "mixer_bench: libsamplerate or speexdsp not found; no candidates' benchmark")
endif()
target_include_directories(mixer_bench PRIVATE ${PROJECT_SOURCE_DIR})
