# The file and reference decode of the desktop stress script
# (desktop_stress.sh), made with the test support's fixture maker.
if(TARGET zelk_test_support)
  add_executable(desktop_stress_fixture desktop_stress_fixture.cpp)
  target_link_libraries(desktop_stress_fixture PRIVATE zelk_test_support zelk_warnings)
  target_include_directories(desktop_stress_fixture PRIVATE ${PROJECT_SOURCE_DIR})
endif()
