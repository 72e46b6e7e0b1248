/*
 * Puts given bytes into a uniquely named file that lives as long as its TempFile. The constructor
 * creates, fills and closes the file, so others can open it by path at once; the destructor
 * unlinks it.
 */
#include "tests/support/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal arrived before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot write a temporary file: ") +
                               std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TempFile::TempFile(std::span<const uint8_t> bytes, const std::string& suffix) {
  std::string pattern = temporaryFolder() + "/zelk-fixture-XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps overwrites the six X's in place, hence the writable, null-terminated copy.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  FPath = name.data();
  // The destructor does not run when a constructor throws, so the file is removed here.
  try {
    writeAll(fd, bytes);
  } catch (...) {
    ::close(fd);
    ::unlink(FPath.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    ::unlink(FPath.c_str());
    throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(error));
  }
}

TempFile::~TempFile() {
  ::unlink(FPath.c_str());
}

}  // namespace test_support
