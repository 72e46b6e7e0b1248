/*
 * Owns at most one descriptor number, which moves between holders but is never copied; a negative
 * value means none, while 0 is a real descriptor.
 */
#pragma once
// One open file descriptor, closed when its owner goes.

#include <unistd.h>

#include <utility>

namespace rtl {

class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    // The old descriptor goes to `other`, whose destructor closes it later.
    std::swap(FFd, other.FFd);
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }

 private:
  int FFd = -1;
};

}  // namespace rtl
