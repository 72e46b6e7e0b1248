#include "player/loops/paged_packet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "decoder/ogg_pages.h"

TPagedPacketReader::TPagedPacketReader(const TPagedPacket& packet)
    : FFile(packet.file), FPage(packet.pageOffset), FLeft(packet.size) {
  StartRun(packet.segment);
}

// The packet's bytes on the current page: its segments from `segment` on, up
// to the first that ends a packet.
void TPagedPacketReader::StartRun(size_t segment) {
  const std::optional<OggVorbisUnit::OggPageHeader> page = OggVorbisUnit::oggPageAt(FFile, FPage);
  if (!page) throw std::logic_error("a packet's page is not where it was found");
  const std::span<const uint8_t> lacing = page->segments;
  size_t before = 0;
  for (size_t i = 0; i < segment; ++i) before += lacing[i];
  size_t run = 0;
  for (size_t i = segment; i < lacing.size(); ++i) {
    run += lacing[i];
    if (lacing[i] < 255) break;
  }
  FPageSize = page->size();
  FRunAt = FPage + page->headerSize + before;
  FRunLeft = std::min(run, FLeft);
}

template <class Take>
void TPagedPacketReader::Advance(size_t count, Take take) {
  if (count > FLeft) throw std::logic_error("read past the end of a packet");
  while (count > 0) {
    // A page may hold none of the packet (no segments at all); the loop then
    // moves on to the next one.
    if (FRunLeft == 0) {
      FPage += FPageSize;
      StartRun(0);
    }
    const size_t step = std::min(count, FRunLeft);
    take(FFile.subspan(FRunAt, step));
    FRunAt += step;
    FRunLeft -= step;
    FLeft -= step;
    count -= step;
  }
}

void TPagedPacketReader::Pass(size_t count, const TByteSink& sink) {
  Advance(count, sink);
}

void TPagedPacketReader::Read(std::span<uint8_t> out) {
  size_t done = 0;
  Advance(out.size(), [&](std::span<const uint8_t> run) {
    std::memcpy(out.data() + done, run.data(), run.size());
    done += run.size();
  });
}

void TPagedPacketReader::Skip(size_t count) {
  Advance(count, [](std::span<const uint8_t>) {});
}
