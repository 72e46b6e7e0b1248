#pragma once
// A memory stream that records its own destruction, so that a test can see
// who freed it and when.

#include "platform/rtl/stream.h"

class WatchedStream : public rtl::TMemoryStream {
 public:
  explicit WatchedStream(bool& destroyed) : FDestroyed(destroyed) {}
  ~WatchedStream() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};
