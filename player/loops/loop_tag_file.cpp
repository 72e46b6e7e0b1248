#include "player/loops/loop_tag_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "decoder/byte_source.h"
#include "decoder/checked_open.h"
#include "decoder/comment_trim.h"
#include "decoder/decoded_length.h"
#include "decoder/deep_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/source_stream.h"
#include "platform/rtl/stream.h"
#include "player/loops/comment_header_rewrite.h"
#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/output/output_file.h"

namespace {

namespace ov = OggVorbisUnit;

// Whole pages of the audio go to the file in pieces of about this size.
constexpr size_t kWriteBuffer = size_t{1} << 20;

[[noreturn]] void ChangedSinceRead(const std::string& path) {
  throw ELoopTagError(TLoopTagProblem::ChangedSinceRead,
                      path + " was changed by another program since it was read; it is kept");
}

// The file as a command reads its input (a regular file under the memory
// stream's limit), with the version it was read in.
struct TReadFile {
  std::unique_ptr<rtl::TMemoryStream> stream;
  FileVersion version;
};

TReadFile ReadWholeFile(const std::string& path) {
  using Result = rtl::TFileLoad::TResult;
  const std::optional<FileVersion> before = FileVersionAt(path);
  auto stream = std::make_unique<rtl::TMemoryStream>();
  const rtl::TFileLoad load = stream->TryLoadFromFile(path);
  switch (load.result) {
    case Result::Loaded:
      break;
    case Result::CannotOpen:
      throw ELoopTagError(TLoopTagProblem::CannotOpen,
                          "cannot open " + path + ": " + std::strerror(load.error), load.error);
    case Result::NotARegularFile:
      throw ELoopTagError(TLoopTagProblem::NotARegularFile,
                          "cannot retag " + path + ": it is not a regular file");
    case Result::TooLarge:
      throw ELoopTagError(TLoopTagProblem::TooLarge,
                          "cannot retag " + path + ": it is 2 GiB or larger");
    case Result::CannotRead:
      throw ELoopTagError(TLoopTagProblem::CannotRead,
                          "cannot read " + path + ": " +
                              (load.error != 0 ? std::strerror(load.error) : "it got shorter"),
                          load.error);
  }
  const std::optional<FileVersion> after = FileVersionAt(path);
  if (!before || before != after || before->identity != FileIdentity{load.device, load.inode} ||
      before->size != stream->Size()) {
    throw ELoopTagError(TLoopTagProblem::ChangedWhileRead,
                        path + " was changed by another program while it was read; it is kept");
  }
  return {std::move(stream), *before};
}

// The decoder over a stream, opened as the player opens a file.
class TOpenedStream {
 public:
  explicit TOpenedStream(std::unique_ptr<rtl::TMemoryStream> stream) {
    if (ov::ov_open_callbacks == nullptr) {
      throw ELoopTagError(TLoopTagProblem::LibrariesNotLoaded,
                          "the decoder libraries are not loaded");
    }
    switch (ov::openChecked(std::move(stream), FSource, FFile)) {
      case ov::CheckedOpen::Opened:
        return;
      case ov::CheckedOpen::NotOggVorbis:
        throw ELoopTagError(TLoopTagProblem::NotOggVorbis, "not an Ogg Vorbis stream");
      case ov::CheckedOpen::UnsurvivableSetup:
        throw ELoopTagError(TLoopTagProblem::UnsurvivableSetup,
                            "its setup header is one the decoder library cannot decode safely");
      case ov::CheckedOpen::TooManyLinks:
        throw ELoopTagError(TLoopTagProblem::TooManyLinks, ov::TooManyLinksText());
    }
  }
  // Opens what `bytes` holds, as the decoder library would read it in the
  // player (its oversized comments replaced); false when the decoder refuses it.
  TOpenedStream(std::unique_ptr<const ov::ByteSource> bytes, bool& opened) {
    auto source =
        std::make_unique<ov::SourceStream>(ov::withOversizedCommentsTrimmed(std::move(bytes)));
    FSource = source.get();
    opened = ov::openWithDeepStack(&FSource, &FFile, ov::OggVorbisCallbacks,
                                   static_cast<size_t>(source->Size())) == 0;
    if (!opened) {
      FSource = nullptr;
      return;
    }
    static_cast<void>(source.release());  // the decoder's now
  }
  ~TOpenedStream() {
    if (FSource != nullptr) ov::ov_clear(&FFile);
  }
  TOpenedStream(const TOpenedStream&) = delete;
  TOpenedStream& operator=(const TOpenedStream&) = delete;

  OggVorbis_File& File() { return FFile; }
  std::vector<int64_t> LinkSamples() {
    std::vector<int64_t> samples;
    for (long link = 0; link < ov::ov_streams(&FFile); ++link) {
      samples.push_back(ov::ov_pcm_total(&FFile, static_cast<int>(link)));
    }
    return samples;
  }

 private:
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
};

// What was written to an output file, read back from the file itself.
class TWrittenBytes : public ov::ByteSource {
 public:
  TWrittenBytes(const OutputFile& file, uint64_t size) : FFile(file), FSize(size) {}
  uint64_t size() const override { return FSize; }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override {
    if (offset >= FSize) return {};
    scratch.resize(static_cast<size_t>(std::min<uint64_t>(count, FSize - offset)));
    size_t got = 0;
    while (got < scratch.size()) {
      const size_t piece = FFile.ReadBack(offset + got, std::span(scratch).subspan(got));
      if (piece == 0) break;  // shorter than written: the open finds less than before
      got += piece;
    }
    return std::span(scratch).first(got);
  }

 private:
  const OutputFile& FFile;
  uint64_t FSize;
};

// Gathers small pieces into writes of a buffer's size; large ones go at once.
class TBufferedWrite {
 public:
  explicit TBufferedWrite(OutputFile& file) : FFile(file) { FBuffer.reserve(kWriteBuffer); }
  void Add(std::span<const uint8_t> piece) {
    if (FBuffer.size() + piece.size() > kWriteBuffer) Flush();
    if (piece.size() >= kWriteBuffer) {
      FFile.Write(piece);
    } else {
      FBuffer.insert(FBuffer.end(), piece.begin(), piece.end());
    }
    FWritten += static_cast<int64_t>(piece.size());
  }
  void Flush() {
    FFile.Write(FBuffer);
    FBuffer.clear();
  }
  int64_t Written() const { return FWritten; }

 private:
  OutputFile& FFile;
  std::vector<uint8_t> FBuffer;
  int64_t FWritten = 0;
};

// The written file must open as the same links of the same lengths.
void CheckWrittenPlaysAsBefore(const OutputFile& file, int64_t streamEnd,
                               const std::vector<int64_t>& before, const std::string& path) {
  bool opened = false;
  TOpenedStream after(std::make_unique<TWrittenBytes>(file, static_cast<uint64_t>(streamEnd)),
                      opened);
  if (!opened || after.LinkSamples() != before) {
    throw ELoopTagError(TLoopTagProblem::WouldNotPlayAsBefore,
                        "the retagged stream would not play as before; " + path + " is kept");
  }
}

void Retag(const std::string& path, const std::optional<TLoopTag>& loop,
           const std::optional<FileVersion>& expected) {
  if (expected && FileVersionAt(path) != expected) ChangedSinceRead(path);
  TReadFile read = ReadWholeFile(path);
  if (expected && read.version != *expected) ChangedSinceRead(path);
  // The decoder holds the one copy of the file from here on.
  const std::span<const uint8_t> original(read.stream->Memory(),
                                          static_cast<size_t>(read.stream->Size()));
  TOpenedStream before(std::move(read.stream));
  const std::vector<int64_t> links = before.LinkSamples();
  const TCommentHeaderRewrite rewrite(original, LoopCommentEdit(loop));
  if (loop) {
    CheckNotChained(loop, links.size() > 1);
    CheckLoopInside(*loop, OggVorbisUnit::decodedLengthOfFirstLink(
                               OggVorbisUnit::openedBytes(before.File()), before.File()));
  }
  if (!rewrite.CommentChanged()) return;

  // The file is rewritten from itself, so it may be the file being read;
  // "-" is a file of that name here, as it was when it was read.
  OutputFile file(path == "-" ? "./-" : path, std::nullopt);
  if (file.Replacing() != read.version) ChangedSinceRead(path);
  TBufferedWrite write(file);
  const bool laterStreams =
      rewrite.WriteTo([&](std::span<const uint8_t> piece) { write.Add(piece); });
  write.Flush();
  CheckNotChained(loop, laterStreams);
  CheckWrittenPlaysAsBefore(file, static_cast<int64_t>(rewrite.StreamEnd()) + rewrite.SizeChange(),
                            links, path);
  file.Commit();
}

}  // namespace

void WriteLoopTags(const std::string& path, std::optional<TLoopTag> loop,
                   const std::optional<FileVersion>& expected) {
  try {
    Retag(path, loop, expected);
  } catch (const EOutputFileError& error) {
    throw ELoopTagError(error);
  } catch (const std::bad_alloc&) {
    throw ELoopTagError(TLoopTagProblem::OutOfMemory,
                        "there is not enough memory to retag " + path + "; it is kept");
  }
}
