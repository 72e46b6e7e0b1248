# A listening example, not a benchmark: a tone source circling the listener,
# rendered through the engine into a stereo WAV.
add_executable(spatial_tour spatial_tour.cpp)
target_link_libraries(spatial_tour PRIVATE zelk_engine zelk_warnings)
target_include_directories(spatial_tour PRIVATE ${PROJECT_SOURCE_DIR})
