#pragma once
// A packet read where it lies, in the bodies of pages of a file held in
// memory, so that a packet of any size is never copied whole. The header
// pages of a stream's first link follow one another without a gap (the
// header rewrite refuses any other layout), so the packet's bytes are one run
// in the body of each page it spans.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

using TByteSink = std::function<void(std::span<const uint8_t>)>;

// Where a packet begins and how long it is, in pages already checked.
struct TPagedPacket {
  std::span<const uint8_t> file;
  size_t pageOffset = 0;  // the page on which it begins
  size_t segment = 0;     // its first lacing value on that page
  size_t size = 0;
};

// Reads a packet front to back. A copy reads on from where the original
// stood, which lets a reader look ahead without moving.
class TPagedPacketReader {
 public:
  explicit TPagedPacketReader(const TPagedPacket& packet);

  size_t Left() const { return FLeft; }
  // Each of these takes at most Left() bytes.
  void Pass(size_t count, const TByteSink& sink);  // a run of the file per page
  void Read(std::span<uint8_t> out);
  void Skip(size_t count);

 private:
  template <class Take>
  void Advance(size_t count, Take take);
  void StartRun(size_t segment);

  std::span<const uint8_t> FFile;
  size_t FPage = 0;      // offset of the page the current run lies on
  size_t FPageSize = 0;  // its size
  size_t FRunAt = 0;     // file offset of the next byte
  size_t FRunLeft = 0;   // bytes of the packet left on this page
  size_t FLeft = 0;      // bytes of the packet left
};
