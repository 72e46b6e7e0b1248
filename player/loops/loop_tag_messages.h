#pragma once
// The tag writer's refusals in the window's language: the loop editor shows
// them in Japanese, while the command line keeps the writer's own lines.

#include <exception>
#include <string>

// One Japanese line for any error that WriteLoopTags can throw: what is wrong
// with the file, or what changed it.
std::string LoopTagErrorInJapanese(const std::exception& error);
