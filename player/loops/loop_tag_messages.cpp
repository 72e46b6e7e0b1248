#include "player/loops/loop_tag_messages.h"

std::string LoopTagErrorInJapanese(const std::exception& error) {
  return std::string("ループタグを書き込めません: ") + error.what();
}
