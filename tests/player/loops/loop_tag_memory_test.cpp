// What the tag writer holds besides the file: a comment header of any size,
// any number of comments and of loop comments among them cost it a bounded
// working set, never a copy of the packet. Every operator new is measured,
// so this runs on its own.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "player/loops/comment_header_rewrite.h"
#include "player/loops/loop_tag_edit.h"
#include "tests/player/loops/comment_pages.h"
#include "tests/support/ogg_fixture.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void* Allocate(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  const int64_t live = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Free(p);
}

namespace {

using Bytes = std::vector<uint8_t>;

// A page being laid out, a few small values, and the search for where the
// stream ends, which sums checksums over two pages' worth of bytes
// (decoder/ogg_pages.h): far less than any of the comment headers below.
constexpr int64_t kWorkingSet = int64_t{2} << 20;

// The most the rewrite of `file` holds at once, the file aside, while it
// reads the headers and writes the whole new stream to nowhere.
int64_t RewritePeak(const Bytes& file, const std::optional<TLoopTag>& loop, bool& changed) {
  const int64_t before = liveBytes.load();
  peakBytes.store(before);
  const TCommentHeaderRewrite rewrite(file, LoopCommentEdit(loop));
  changed = rewrite.CommentChanged();
  rewrite.WriteTo([](std::span<const uint8_t>) {});
  return peakBytes.load() - before;
}

// A short song with these comments, on full pages.
Bytes WithComments(const std::vector<std::string>& comments) {
  return comment_pages::WithCommentPages(test_support::makeOgg({.frames = 4410}),
                                         comment_pages::CommentPacket("v", comments, "\x01"), 255,
                                         false);
}

TEST(LoopTagWriterMemory, HoldsAWorkingSetWhateverTheCommentHeader) {
  const TLoopTag loop{1000, 2000};
  const struct {
    const char* name;
    Bytes file;
    bool setChanges;    // setting `loop` changes the comments
    bool clearChanges;  // clearing does
  } files[] = {
      {"one comment of 8 MB", WithComments({"FILLER=" + std::string(8'000'000, 'x')}), true, false},
      {"300000 short comments", WithComments(std::vector<std::string>(300'000, "K=value")), true,
       false},
      {"300000 loop comments", WithComments(std::vector<std::string>(300'000, "LOOPSTART=1")), true,
       true},
      {"the loop it has after 8 MB",
       WithComments({"FILLER=" + std::string(8'000'000, 'x'), "LOOPSTART=1000", "LOOPLENGTH=2000"}),
       false, true},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    bool changed = false;
    EXPECT_LT(RewritePeak(file.file, loop, changed), kWorkingSet) << "setting a loop";
    EXPECT_EQ(changed, file.setChanges);
    EXPECT_LT(RewritePeak(file.file, std::nullopt, changed), kWorkingSet) << "clearing";
    EXPECT_EQ(changed, file.clearChanges);
  }
}

}  // namespace
