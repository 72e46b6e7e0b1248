# The loop-tag writer on fixture streams of several layouts, checked through
# the decoder libraries and the player's loop reader.
zelk_test(loop_tag_writer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loop_tag_writer_test.cpp
  LIBS zelk_loop_tags_writer zelk_feeder zelk_test_support)
