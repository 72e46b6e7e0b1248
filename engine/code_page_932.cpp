/*
 * Runs iconv over the text until it is used up, restarting after each stop: a full output is
 * doubled, and input that iconv refuses is replaced and stepped over. iconv advances the input
 * pointer and count itself, so each round resumes where the last one halted.
 */
#include "engine/code_page_932.h"

#include <iconv.h>

#include <cerrno>
#include <system_error>

namespace zelk {
namespace {

class Converter {
 public:
  Converter() : FHandle(iconv_open("CP932", "UTF-8")) {
    if (FHandle == reinterpret_cast<iconv_t>(-1)) {
      throw std::system_error(errno, std::generic_category(), "iconv_open CP932");
    }
  }
  ~Converter() { iconv_close(FHandle); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t Handle() const { return FHandle; }

 private:
  iconv_t FHandle;
};

// Length of the UTF-8 sequence that starts at `lead`, counting only the
// continuation bytes that are really there.
size_t SequenceLength(const char* lead, size_t available) {
  const auto first = static_cast<unsigned char>(lead[0]);
  size_t expected = 1;
  if (first >= 0xF0) {
    expected = 4;
  } else if (first >= 0xE0) {
    expected = 3;
  } else if (first >= 0xC0) {
    expected = 2;
  }
  // At least 1, so the caller's loop always moves on. The bytes E3 81 41 give 2, which leaves the
  // 41 to be converted as a letter.
  size_t length = 1;
  while (length < expected && length < available &&
         (static_cast<unsigned char>(lead[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

std::string Utf8ToCodePage932(const std::string& text) {
  Converter converter;
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  while (inLeft > 0) {
    // Worked out anew each round, since a resize may have moved the storage.
    char* dest = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t result = iconv(converter.Handle(), &in, &inLeft, &dest, &outLeft);
    used = out.size() - outLeft;
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: substitute one character and go on after it.
    if (used == out.size()) out.resize(out.size() * 2);
    out[used++] = '?';
    const size_t skip = SequenceLength(in, inLeft);
    in += skip;
    inLeft -= skip;
  }
  // Cuts off the zero filler behind the converted bytes.
  out.resize(used);
  return out;
}

}  // namespace zelk
