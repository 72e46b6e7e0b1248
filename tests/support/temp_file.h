#pragma once
// A file of given bytes in the temporary folder, removed again when the object
// goes away.

#include <cstdint>
#include <span>
#include <string>

namespace test_support {

class TempFile {
 public:
  // Writes the bytes to a new file whose name ends in `suffix`; throws
  // std::runtime_error when the file cannot be made.
  explicit TempFile(std::span<const uint8_t> bytes, const std::string& suffix = ".ogg");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace test_support
