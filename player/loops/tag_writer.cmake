# The loop-tag writer: the first link's comment header rewritten in memory,
# the audio pages copied. No Qt.
add_library(zelk_loop_tags_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/comment_header_rewrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comment_packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop_tag_edit.cpp)
target_include_directories(zelk_loop_tags_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelk_loop_tags_writer PUBLIC zelk_decoder zelk_rtl PRIVATE zelk_warnings)
