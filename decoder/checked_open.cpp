/*
 * Every overload ends in the ByteSource one, which wraps the source in a prefix and a
 * comment-trimmed view, so that the checks and the decoder see identical bytes. A SourceStream
 * carries those bytes, owned by a unique_ptr here until the decoder's open succeeds and by `file`
 * afterwards. Failures after that point therefore go through ov_clear.
 */
#include "decoder/checked_open.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "decoder/comment_trim.h"
#include "decoder/deep_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/source_stream.h"
#include "decoder/source_views.h"

namespace OggVorbisUnit {

std::string TooManyLinksText() {
  return "it has more than " + std::to_string(kMostLinks) +
         " links, more than the decoder library opens in bounded memory and time";
}

CheckedOpen openChecked(std::unique_ptr<const ByteSource> whole, rtl::TStream*& source,
                        OggVorbis_File& file) {
  source = nullptr;
  // Taken before `whole` is moved into the prefix below.
  const uint64_t end = oggStreamEnd(*whole);
  // Every check from here on and the decoder itself read `bytes`.
  std::unique_ptr<const ByteSource> bytes =
      withOversizedCommentsTrimmed(std::make_unique<SourcePrefix>(std::move(whole), end));
  // Exactly 50,000 links still pass; 50,001 are refused.
  if (countVorbisLinks(*bytes) > kMostLinks) return CheckedOpen::TooManyLinks;
  if (findUnsurvivableFirstLink(*bytes)) return CheckedOpen::UnsurvivableSetup;
  auto stream = std::make_unique<SourceStream>(std::move(bytes));
  // `bytes` has been moved from; this reference outlives the release below because the stream
  // object itself lives on.
  const ByteSource& opened = stream->bytes();
  source = stream.get();
  if (openWithDeepStack(&source, &file, OggVorbisCallbacks, opened.size()) < 0) {
    // A failed open leaves the stream with its caller.
    source = nullptr;
    return CheckedOpen::NotOggVorbis;
  }
  static_cast<void>(stream.release());  // the decoder's now
  std::optional<UnsurvivableSetup> later;
  try {
    // Link 0 was checked before the open, so this starts at 1.
    later = findUnsurvivableLinkFrom(opened, file, 1);
  } catch (...) {
    // Deletes the stream through StreamClose but leaves the variable unchanged, so `source` is
    // nulled separately to avoid a dangling pointer.
    OggVorbisUnit::ov_clear(&file);
    source = nullptr;
    throw;
  }
  if (later) {
    OggVorbisUnit::ov_clear(&file);
    source = nullptr;
    return CheckedOpen::UnsurvivableSetup;
  }
  return CheckedOpen::Opened;
}

const ByteSource& openedBytes(const OggVorbis_File& file) {
  const auto* variable = static_cast<rtl::TStream* const*>(file.datasource);
  // The cast yields null for a null stream or one of another class, and both end in the throw.
  const auto* stream = variable == nullptr ? nullptr : dynamic_cast<const SourceStream*>(*variable);
  if (stream == nullptr) throw std::logic_error("the decoder was not opened by openChecked");
  return stream->bytes();
}

CheckedOpen openChecked(std::unique_ptr<rtl::TMemoryStream> stream, rtl::TStream*& source,
                        OggVorbis_File& file) {
  return openChecked(std::make_unique<MemoryStreamSource>(std::move(stream)), source, file);
}

CheckedOpen openChecked(std::span<const uint8_t> bytes, rtl::TStream*& source,
                        OggVorbis_File& file) {
  return openChecked(std::make_unique<SpanSource>(bytes), source, file);
}

}  // namespace OggVorbisUnit
