#include "decoder/deep_open.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace OggVorbisUnit {
namespace {

// Room for everything the open does besides the link search.
constexpr size_t kOpenBaseStack = size_t{8} << 20;

struct OpenCall {
  void* datasource;
  OggVorbis_File* file;
  ov_callbacks callbacks;
  int result = OV_EFAULT;
};

void* runOpen(void* argument) {
  auto* call = static_cast<OpenCall*>(argument);
  call->result =
      OggVorbisUnit::ov_open_callbacks(call->datasource, call->file, nullptr, 0, call->callbacks);
  return nullptr;
}

// A thread stack of our own, reserved without committing memory to it: the
// search touches only the part it reaches, and a stack sized for the worst
// case of a large file would exceed what the system commits at once. Its
// lowest page is a guard.
class ReservedStack {
 public:
  explicit ReservedStack(size_t bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    FSize = (bytes + page - 1) / page * page + page;
    void* memory = mmap(nullptr, FSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    FMemory = memory;
    if (mprotect(FMemory, page, PROT_NONE) != 0) return;
    FInitialised = pthread_attr_init(&FAttributes) == 0;
    FReady = FInitialised && pthread_attr_setstack(&FAttributes, FMemory, FSize) == 0;
  }
  ~ReservedStack() {
    if (FInitialised) pthread_attr_destroy(&FAttributes);
    if (FMemory != nullptr) munmap(FMemory, FSize);
  }
  ReservedStack(const ReservedStack&) = delete;
  ReservedStack& operator=(const ReservedStack&) = delete;

  // Null when the stack could not be had.
  const pthread_attr_t* attributes() const { return FReady ? &FAttributes : nullptr; }

 private:
  void* FMemory = nullptr;
  size_t FSize = 0;
  pthread_attr_t FAttributes{};
  bool FInitialised = false;
  bool FReady = false;
};

}  // namespace

size_t openStackFor(size_t streamBytes) {
  return kOpenBaseStack + (streamBytes / kSmallestLinkBytes + 1) * kLinkSearchStackBytes;
}

int openWithDeepStack(void* datasource, OggVorbis_File* file, ov_callbacks callbacks,
                      size_t streamBytes) {
  OpenCall call{datasource, file, callbacks};
  const ReservedStack stack(openStackFor(streamBytes));
  pthread_t thread{};
  if (stack.attributes() == nullptr ||
      pthread_create(&thread, stack.attributes(), runOpen, &call) != 0) {
    return OV_EFAULT;
  }
  pthread_join(thread, nullptr);
  return call.result;
}

}  // namespace OggVorbisUnit
