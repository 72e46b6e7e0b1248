# Our own code is built with warnings, which the project's presets (and so
# CI) turn into errors. Off by default: another compiler version's false
# alarms must not stop someone who only builds the sources. Sanitizers apply
# to everything we build.
option(ZELK_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" OFF)
add_library(zelk_warnings INTERFACE)
target_compile_options(zelk_warnings INTERFACE -Wall -Wextra
                                               $<$<BOOL:${ZELK_WARNINGS_AS_ERRORS}>:-Werror>)

if(ZELK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZELK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZELK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELK_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz targets link libFuzzer; everything else is instrumented for it.
if(ZELK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELK_FUZZ needs clang (the fuzz preset uses clang++-14)")
  endif()
  # The coverage and sanitizer instrumentation keeps clang from vectorising
  # the mixer's simd loops, which it reports as a warning of its own passes.
  add_compile_options(-fsanitize=fuzzer-no-link -Wno-pass-failed)
endif()

# Adds a library of our own from the .cpp files of the current folder and of
# the sub-folders named after ROOMS.
function(zelk_folder_library name)
  cmake_parse_arguments(ARG "" "" "ROOMS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(room ${ARG_ROOMS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE zelk_warnings)
endfunction()
