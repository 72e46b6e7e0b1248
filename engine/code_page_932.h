#pragma once

#include <string>

namespace zelk {

// Converts UTF-8 text to code page 932 bytes. A character that the code page
// lacks, or a byte that is not valid UTF-8, becomes '?', as the platform's
// own conversion substitutes its default character.
std::string Utf8ToCodePage932(const std::string& text);

}  // namespace zelk
