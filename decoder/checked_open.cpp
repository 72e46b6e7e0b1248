#include "decoder/checked_open.h"

#include <cstdint>
#include <memory>
#include <span>

#include "decoder/deep_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/stream_prefix.h"

namespace OggVorbisUnit {

namespace {

// `stream` reads `whole`.
CheckedOpen openCheckedStream(std::unique_ptr<rtl::TStream> stream, std::span<const uint8_t> whole,
                              rtl::TStream*& source, OggVorbis_File& file) {
  source = nullptr;
  const std::span<const uint8_t> bytes = whole.first(oggStreamEnd(whole));
  if (countVorbisLinks(bytes) > kMostLinks) return CheckedOpen::TooManyLinks;
  if (findUnsurvivableFirstLink(bytes)) return CheckedOpen::UnsurvivableSetup;
  // The bytes stay where they are: the prefix owns the stream that holds them.
  auto prefix =
      std::make_unique<StreamPrefix>(std::move(stream), static_cast<int64_t>(bytes.size()));
  source = prefix.get();
  if (openWithDeepStack(&source, &file, OggVorbisCallbacks, bytes.size()) < 0) {
    // A failed open leaves the stream with its caller.
    source = nullptr;
    return CheckedOpen::NotOggVorbis;
  }
  static_cast<void>(prefix.release());
  if (findUnsurvivableLinkFrom(bytes, file, 1)) {
    OggVorbisUnit::ov_clear(&file);
    source = nullptr;
    return CheckedOpen::UnsurvivableSetup;
  }
  return CheckedOpen::Opened;
}

}  // namespace

std::string TooManyLinksText() {
  return "it has more than " + std::to_string(kMostLinks) +
         " links, more than the decoder library opens in bounded memory and time";
}

CheckedOpen openChecked(std::unique_ptr<rtl::TMemoryStream> stream, rtl::TStream*& source,
                        OggVorbis_File& file) {
  const std::span<const uint8_t> whole(stream->Memory(), static_cast<size_t>(stream->Size()));
  return openCheckedStream(std::move(stream), whole, source, file);
}

CheckedOpen openChecked(std::span<const uint8_t> bytes, rtl::TStream*& source,
                        OggVorbis_File& file) {
  return openCheckedStream(
      std::make_unique<rtl::TMemoryView>(bytes.data(), static_cast<int64_t>(bytes.size())), bytes,
      source, file);
}

}  // namespace OggVorbisUnit
