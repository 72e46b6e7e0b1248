// The open's scans over a source that gives its bytes in odd pieces, each
// copied afresh, find what they find over the same bytes in memory: on
// damaged, hostile, chained and multiplexed files, where the pages they look
// at cross the windows they read the source in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/byte_source.h"
#include "decoder/checked_open.h"
#include "decoder/decoded_length.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/source_window.h"
#include "decoder/vorbis_headers.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/hostile_files.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/piecewise_source.h"

namespace ov = OggVorbisUnit;
using Bytes = std::vector<uint8_t>;

namespace {

using Headers = std::tuple<uint32_t, Bytes, Bytes, bool, size_t>;
using Unsurvivable = std::optional<std::tuple<size_t, uint32_t, int, int, int>>;

std::vector<Headers> headersOf(const std::vector<ov::VorbisHeaderPackets>& links) {
  std::vector<Headers> out;
  for (const ov::VorbisHeaderPackets& link : links) {
    out.emplace_back(link.serial, link.identification, link.setup, link.complete, link.end);
  }
  return out;
}

std::optional<Headers> headersOf(const std::optional<ov::VorbisHeaderPackets>& link) {
  if (!link) return std::nullopt;
  return headersOf(std::vector{*link}).front();
}

Unsurvivable unsurvivable(const std::optional<ov::UnsurvivableSetup>& found) {
  if (!found) return std::nullopt;
  return std::tuple(found->link, found->serial, static_cast<int>(found->reason), found->residue,
                    found->codebook);
}

// What every scan finds, and what the checked open makes of the file.
struct Findings {
  uint64_t streamEnd = 0;
  size_t links = 0;
  std::vector<Headers> headers;
  std::optional<Headers> firstLink;
  Unsurvivable anywhere;
  Unsurvivable beforeTheOpen;
  ov::CheckedOpen open = ov::CheckedOpen::NotOggVorbis;
  long streams = 0;
  ogg_int64_t samples = 0;
  int64_t firstLinkSamples = 0;
  Unsurvivable afterTheOpen;

  auto operator<=>(const Findings&) const = default;
};

// The scans over `source`; the open over a source like it, which the
// decoder's stream owns.
Findings findAll(const ov::ByteSource& source, std::unique_ptr<const ov::ByteSource> forTheOpen) {
  Findings found;
  found.streamEnd = ov::oggStreamEnd(source);
  found.links = ov::countVorbisLinks(source);
  found.headers = headersOf(ov::collectVorbisHeaders(source));
  found.firstLink = headersOf(ov::fetchVorbisHeaders(source, 0));
  found.anywhere = unsurvivable(ov::findUnsurvivableSetup(source));
  found.beforeTheOpen = unsurvivable(ov::findUnsurvivableFirstLink(source));
  rtl::TStream* stream = nullptr;
  OggVorbis_File file{};
  found.open = ov::openChecked(std::move(forTheOpen), stream, file);
  if (found.open == ov::CheckedOpen::Opened) {
    found.streams = ov::ov_streams(&file);
    found.samples = ov::ov_pcm_total(&file, -1);
    found.firstLinkSamples = ov::decodedLengthOfFirstLink(source, file);
    found.afterTheOpen = unsurvivable(ov::findUnsurvivableLinkFrom(source, file, 0));
    ov::ov_clear(&file);
  }
  return found;
}

struct ScanCase {
  std::string name;
  std::function<Bytes()> make;
};

const Bytes& song() {
  static const Bytes bytes = test_support::makeOgg({.channels = 2, .frames = 3 * 44100});
  return bytes;
}

Bytes chain() {
  return test_support::makeChainedOgg(std::vector<test_support::FixtureOptions>{
      {.channels = 2, .frames = 2 * 44100},
      {.channels = 1, .rate = 22050, .frames = 22050, .firstTone = 3},
      {.channels = 2, .rate = 48000, .frames = 48000, .firstTone = 5}});
}

// The first pages of two streams, then the rest of each, as a multiplexed
// file has them.
Bytes interleaved() {
  const Bytes one = song();
  const Bytes two = test_support::makeOgg({.frames = 4410, .serial = 9});
  const size_t firstOne = ov::oggPageAt(one, 0)->size();
  const size_t firstTwo = ov::oggPageAt(two, 0)->size();
  Bytes out(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(firstOne));
  out.insert(out.end(), two.begin(), two.begin() + static_cast<std::ptrdiff_t>(firstTwo));
  out.insert(out.end(), one.begin() + static_cast<std::ptrdiff_t>(firstOne), one.end());
  out.insert(out.end(), two.begin() + static_cast<std::ptrdiff_t>(firstTwo), two.end());
  return out;
}

// A chain with a damaged page in its first link and junk between links.
Bytes damagedChain() {
  Bytes bytes = chain();
  size_t at = 0;
  for (int page = 0; page < 5; ++page) at += ov::oggPageAt(bytes, at)->size();
  bytes[at + 40] ^= 0x10;
  const Bytes junk(5000, 'O');
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at / 2), junk.begin(), junk.end());
  return bytes;
}

Bytes long_song() {
  return test_support::lengthenedOgg(song(), size_t{3} << 20);
}

std::vector<ScanCase> scanCases() {
  std::vector<ScanCase> cases = {
      {"ASong", [] { return song(); }},
      {"ALongSong", long_song},
      {"ALongSongCutInsideAPage",
       [] {
         Bytes bytes = long_song();
         bytes.resize(bytes.size() * 2 / 3);
         return bytes;
       }},
      {"AChainAtOtherRates", chain},
      {"ADamagedChain", damagedChain},
      {"InterleavedStreams", interleaved},
      {"ATailOfFakePageHeaders",
       [] { return test_support::withFakePageTail(song(), size_t{3} << 20); }},
      {"ATailOfZeros",
       [] {
         Bytes bytes = chain();
         bytes.resize(bytes.size() + (size_t{1} << 20), 0);
         bytes.insert(bytes.end(), {'O', 'g', 'g', 'S', 0, 0, 1});
         return bytes;
       }},
      {"ThePageAfterTheEndOfStream",
       [] { return test_support::withStrayPageAfterTheEnd(song(), 99999999); }},
      {"ALengthThePacketsDoNotHold", [] { return test_support::withEndGranule(song(), 99999999); }},
      {"AHugeComment", [] { return test_support::songWithAHugeComment(size_t{1} << 20); }},
      {"TinyLinks", [] { return test_support::makeTinyChain(3000); }},
      {"TooManyTinyLinks", [] { return test_support::makeTinyChain(ov::kMostLinks + 1); }},
      {"NoPageAtAll", [] { return Bytes(100000, 'O'); }},
  };
  for (const test_support::UnsurvivableShape& shape : test_support::unsurvivableShapes()) {
    cases.push_back({shape.name, shape.make});
    cases.push_back({shape.name + "BehindARealSong",
                     [make = shape.make] { return test_support::afterARealLink(make()); }});
  }
  return cases;
}

void PrintTo(const ScanCase& scan, std::ostream* out) {
  *out << scan.name;
}

class SourceScans : public ::testing::TestWithParam<ScanCase> {
 protected:
  void SetUp() override { test_support::ensureDecoderLibraries(); }
};

TEST_P(SourceScans, FindInPiecesWhatTheyFindInMemory) {
  const Bytes bytes = GetParam().make();
  const ov::SpanSource memory(bytes);
  const Findings inMemory = findAll(memory, std::make_unique<ov::SpanSource>(bytes));
  const test_support::PiecewiseSource pieces(bytes);
  const Findings inPieces = findAll(pieces, std::make_unique<test_support::PiecewiseSource>(bytes));
  EXPECT_TRUE(inPieces == inMemory);
  EXPECT_EQ(inPieces.streamEnd, inMemory.streamEnd);
  EXPECT_EQ(inPieces.links, inMemory.links);
  EXPECT_EQ(inPieces.headers.size(), inMemory.headers.size());
  EXPECT_EQ(inPieces.open, inMemory.open);
  EXPECT_EQ(inPieces.firstLinkSamples, inMemory.firstLinkSamples);
  // The scans read a stretch at a time, however large the file.
  EXPECT_LE(pieces.counts()->largestAsked, size_t{512} << 10);
}

INSTANTIATE_TEST_SUITE_P(Files, SourceScans, ::testing::ValuesIn(scanCases()),
                         [](const auto& info) { return info.param.name; });

// Each scan reads a byte of the file about once, from its start on or from
// its end back, whatever it meets: a scan that read a window for every page
// it steps over would read a long file many times over.
TEST_P(SourceScans, ReadTheFileAboutOnce) {
  const Bytes bytes = GetParam().make();
  const auto readBy = [&](const std::function<void(const ov::ByteSource&)>& scan) {
    const test_support::PiecewiseSource source(bytes);
    scan(source);
    return source.counts()->given;
  };
  const uint64_t once = 2 * bytes.size() + (uint64_t{1} << 20);
  EXPECT_LE(readBy([](const auto& s) { ov::oggStreamEnd(s); }), once);
  EXPECT_LE(readBy([](const auto& s) { ov::countVorbisLinks(s); }), once);
  EXPECT_LE(readBy([](const auto& s) { ov::findUnsurvivableSetup(s); }), once);
  EXPECT_LE(readBy([](const auto& s) { ov::findUnsurvivableFirstLink(s); }), once);
  rtl::TStream* stream = nullptr;
  OggVorbis_File file{};
  if (ov::openChecked(std::make_unique<ov::SpanSource>(bytes), stream, file) !=
      ov::CheckedOpen::Opened) {
    return;
  }
  EXPECT_LE(readBy([&](const auto& s) { ov::findUnsurvivableLinkFrom(s, file, 0); }), once);
  EXPECT_LE(readBy([&](const auto& s) { ov::decodedLengthOfFirstLink(s, file); }), once);
  ov::ov_clear(&file);
}

// The scans' findings on these files, so that the comparison above compares
// something: a scan that found nothing anywhere would agree with itself.
TEST(SourceScansFind, WhatTheFilesHold) {
  test_support::ensureDecoderLibraries();
  const Bytes tailed = test_support::withFakePageTail(song(), size_t{3} << 20);
  const ov::SpanSource tail(tailed);
  const Bytes chained = chain();
  const ov::SpanSource chainSource(chained);
  EXPECT_EQ(ov::countVorbisLinks(chainSource), 3u);
  EXPECT_EQ(ov::collectVorbisHeaders(chainSource).size(), 3u);
  const Bytes cut = [] {
    Bytes bytes = long_song();
    bytes.resize(bytes.size() * 2 / 3);
    return bytes;
  }();
  const uint64_t end = ov::oggStreamEnd(test_support::PiecewiseSource(cut));
  EXPECT_LT(end, cut.size());
  EXPECT_GT(end, cut.size() - ov::kLargestOggPage);
  EXPECT_EQ(ov::oggStreamEnd(tail), song().size());
  const test_support::PiecewiseSource behind(
      test_support::afterARealLink(test_support::unsurvivableShapes().front().make()));
  EXPECT_FALSE(ov::findUnsurvivableFirstLink(behind).has_value());
  EXPECT_EQ(ov::findUnsurvivableSetup(behind)->link, 1u);
}

// A window gives the bytes asked for, whichever way its reader moves and
// however the source cuts its answers.
TEST(SourceWindow, GivesTheBytesAskedForInAnyOrder) {
  Bytes bytes(700000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::span<const uint8_t> whole(bytes);
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, size_t>> requests;
  } orders[] = {
      {"forward", {{0, 10}, {5, 70000}, {69000, 300000}, {400000, 4}, {699990, 100}}},
      {"backward", {{699000, 1000}, {600000, 99000}, {300001, 70000}, {2, 5}, {0, 1}}},
      {"back and forth", {{100, 5}, {650000, 60000}, {99, 262145}, {500000, 1}, {0, 700000}}},
      {"past the end", {{699999, 5}, {700000, 5}, {800000, 1}}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    const test_support::PiecewiseSource source(bytes, {3, 1, 65537, 0, 2, 4099});
    ov::SourceWindow window(source);
    for (const auto& [offset, count] : order.requests) {
      const size_t inside =
          offset >= bytes.size() ? 0 : std::min<size_t>(count, bytes.size() - offset);
      const std::span<const uint8_t> got = window.at(offset, count);
      ASSERT_EQ(got.size(), inside) << offset;
      EXPECT_TRUE(std::equal(
          got.begin(), got.end(),
          whole.begin() + static_cast<std::ptrdiff_t>(std::min(offset, uint64_t{700000}))))
          << offset;
      const std::span<const uint8_t> on = window.from(offset, count);
      ASSERT_GE(on.size(), inside) << offset;
      EXPECT_TRUE(std::equal(
          on.begin(), on.end(),
          whole.begin() + static_cast<std::ptrdiff_t>(std::min(offset, uint64_t{700000}))))
          << offset;
    }
  }
}

// The search for the next page runs on across windows of a few bytes each:
// a capture pattern that begins in one and ends in the next is found.
TEST(SourceWindow, TheNextCapturePatternIsFoundAcrossWindows) {
  Bytes bytes;
  for (const char* piece : {"xxOggSyyOgOggSz", "OggOggSOggS", "zzzOggS", "OgSgg", "xOggSx"}) {
    bytes.insert(bytes.end(), piece, piece + std::strlen(piece));
  }
  for (const std::vector<size_t>& pieces : {std::vector<size_t>{1, 2, 3, 5}, {4}, {5, 6, 7}, {0}}) {
    const test_support::PiecewiseSource source(bytes, pieces);
    ov::SourceWindow onward(source);
    for (uint64_t from = 0; from <= bytes.size() + 1; ++from) {
      ov::SourceWindow fresh(source);
      const size_t expected = ov::nextOggCapture(bytes, from);
      EXPECT_EQ(ov::nextOggCapture(fresh, from), expected) << from << " in pieces of " << pieces[0];
      EXPECT_EQ(ov::nextOggCapture(onward, from), expected)
          << from << " in pieces of " << pieces[0];
    }
  }
}

// The decoder's whole decode and its seeks over the source.
Bytes decodeAndSeek(std::unique_ptr<const ov::ByteSource> source) {
  rtl::TStream* stream = nullptr;
  OggVorbis_File file{};
  if (ov::openChecked(std::move(source), stream, file) != ov::CheckedOpen::Opened) return {};
  Bytes pcm;
  char buffer[4096];
  int link = 0;
  const auto readSome = [&](int times) {
    for (long got;
         times-- > 0 && (got = ov::ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &link)) > 0;) {
      pcm.insert(pcm.end(), buffer, buffer + got);
    }
  };
  readSome(INT32_MAX);
  for (const ogg_int64_t at :
       {ogg_int64_t{44100}, ov::ov_pcm_total(&file, -1) / 2, ogg_int64_t{7}}) {
    if (ov::ov_pcm_seek(&file, at) != 0) return {};
    readSome(10);
  }
  ov::ov_clear(&file);
  return pcm;
}

// The decoder reads its stream by parts too: it decodes and seeks as over
// the bytes in memory, and asks the source for no more than a read's worth
// at once.
TEST(SourceStream, TheDecoderReadsTheSourceByParts) {
  test_support::ensureDecoderLibraries();
  const Bytes bytes = long_song();
  const Bytes inMemory = decodeAndSeek(std::make_unique<ov::SpanSource>(bytes));
  ASSERT_GT(inMemory.size(), size_t{1} << 20);
  auto source = std::make_unique<test_support::PiecewiseSource>(bytes);
  const std::shared_ptr<const test_support::PiecewiseSource::Counts> counts = source->counts();
  EXPECT_TRUE(decodeAndSeek(std::move(source)) == inMemory);
  EXPECT_LE(counts->largestAsked, size_t{512} << 10);
}

}  // namespace
