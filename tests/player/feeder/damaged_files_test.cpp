// Damaged files through the player's open and playback: every variant the
// suite makes from generated fixtures is either refused at the open or
// played through play, loop play and seeks, as its table row expects, with
// every pass inside its decoding budget and the feeder never falling behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/player/feeder/feeder_session.h"
#include "tests/support/entry_override.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"

namespace {

using Bytes = std::vector<uint8_t>;
using OpenResult = StreamFeeder::OpenResult;

// The decoder calls one pass may make. A stream of nothing but short blocks
// takes one read per 128 frames, a half-second pass about 170; the rest is
// room for holes and the seeks at the ends of the stream.
constexpr uint64_t kCallsPerPassBudget = 1000;

std::atomic<uint64_t> gDecoderCalls{0};

struct CallCount {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_read)> read = nullptr;
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_time_seek)> timeSeek = nullptr;
  static long Read(OggVorbis_File* vf, char* buffer, int length, int bigEndian, int word, int sgned,
                   int* bitstream) {
    gDecoderCalls.fetch_add(1);
    return read(vf, buffer, length, bigEndian, word, sgned, bitstream);
  }
  static int TimeSeek(OggVorbis_File* vf, double seconds) {
    gDecoderCalls.fetch_add(1);
    return timeSeek(vf, seconds);
  }
};

// One Ogg page: where it starts and how long it is, header included.
struct Page {
  size_t at;
  size_t length;
};

std::vector<Page> PagesOf(const Bytes& bytes) {
  std::vector<Page> pages;
  size_t at = 0;
  while (at + 27 <= bytes.size() && std::memcmp(&bytes[at], "OggS", 4) == 0) {
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) break;
    size_t length = 27 + segments;
    for (size_t s = 0; s < segments; ++s) length += bytes[at + 27 + s];
    if (at + length > bytes.size()) break;
    pages.push_back({at, length});
    at += length;
  }
  return pages;
}

// The pages up to the one where the third packet (the setup header) ends;
// a lacing value under 255 ends a packet.
size_t HeaderPages(const Bytes& bytes, const std::vector<Page>& pages) {
  int packets = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    const size_t segments = bytes[pages[p].at + 26];
    for (size_t s = 0; s < segments; ++s) {
      if (bytes[pages[p].at + 27 + s] < 255 && ++packets == 3) return p + 1;
    }
  }
  return pages.size();
}

Bytes Truncated(const Bytes& bytes, size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(size, bytes.size()))};
}

// Flips one bit of a page's body and repairs the checksums, so that the
// damage reaches the decoder instead of stopping at libogg's check.
Bytes BitFlipped(Bytes bytes, const Page& page, uint32_t seed) {
  const size_t header = 27 + bytes[page.at + 26];
  const size_t body = page.length - header;
  if (body == 0) return bytes;
  const size_t at = page.at + header + (seed * 2654435761u) % body;
  bytes[at] ^= static_cast<uint8_t>(1u << (seed % 8));
  test_support::repairOggPageChecksums(bytes);
  return bytes;
}

Bytes WithoutPage(const Bytes& bytes, const Page& page) {
  Bytes out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(page.at));
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(page.at + page.length), bytes.end());
  return out;
}

Bytes WithPageTwice(const Bytes& bytes, const Page& page) {
  Bytes out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(page.at + page.length));
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(page.at), bytes.end());
  return out;
}

Bytes WithoutEndOfStream(Bytes bytes) {
  for (const Page& page : PagesOf(bytes)) bytes[page.at + 5] &= static_cast<uint8_t>(~0x04u);
  test_support::repairOggPageChecksums(bytes);
  return bytes;
}

// The identification header's channel count (byte 11 of its packet).
Bytes ClaimingChannels(Bytes bytes, uint8_t channels) {
  const Page first = PagesOf(bytes).at(0);
  bytes[first.at + 27 + bytes[first.at + 26] + 11] = channels;
  test_support::repairOggPageChecksums(bytes);
  return bytes;
}

// What the table allows for a kind of damage.
enum class Expect {
  Refused,  // the open refuses it
  Played,   // it opens and plays
  Either,   // the damage decides; both must end well
};

struct Variant {
  std::string name;
  Bytes bytes;
  Expect expect;
  // Only the feeder's check may refuse it, before the decoder sees it.
  bool unsurvivable = false;
};

struct Fixtures {
  Bytes stereo;
  Bytes mono;
  Bytes chained;

  const char* NameOf(const Bytes* base) const {
    return base == &stereo ? "stereo: " : base == &mono ? "mono: " : "chained: ";
  }

  Fixtures() {
    stereo = test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3});
    mono = test_support::makeOgg({.channels = 1, .rate = 22050, .frames = 22050 * 2});
    const test_support::FixtureOptions links[] = {
        {.channels = 2, .rate = 44100, .frames = 44100},
        {.channels = 1, .rate = 22050, .frames = 22050, .firstTone = 3},
        {.channels = 2, .rate = 48000, .frames = 48000, .firstTone = 5},
    };
    chained = test_support::makeChainedOgg(links);
  }
};

const Fixtures& TheFixtures() {
  static const Fixtures fixtures;
  return fixtures;
}

std::vector<Variant> Truncations() {
  std::vector<Variant> out;
  for (const Bytes* base : {&TheFixtures().stereo, &TheFixtures().mono}) {
    const std::vector<Page> pages = PagesOf(*base);
    const size_t headersEnd =
        pages[HeaderPages(*base, pages) - 1].at + pages[HeaderPages(*base, pages) - 1].length;
    // Inside and at the edges of every header page.
    for (size_t p = 0; p < HeaderPages(*base, pages); ++p) {
      for (size_t at : {pages[p].at + 1, pages[p].at + 27, pages[p].at + pages[p].length / 2,
                        pages[p].at + pages[p].length - 1}) {
        out.push_back({TheFixtures().NameOf(base) + std::string("cut at ") + std::to_string(at) +
                           " of header page " + std::to_string(p),
                       Truncated(*base, at), Expect::Refused});
      }
    }
    // Through the audio: a cut page is only lost audio.
    for (int k = 0; k < 24; ++k) {
      const size_t at = headersEnd + (base->size() - headersEnd) * static_cast<size_t>(k) / 24;
      out.push_back(
          {"cut at " + std::to_string(at) + " in the audio", Truncated(*base, at), Expect::Played});
    }
  }
  return out;
}

Variant HeaderBitFlip(const Bytes* base, uint32_t seed) {
  const std::vector<Page> pages = PagesOf(*base);
  return {TheFixtures().NameOf(base) + std::string("bit flip ") + std::to_string(seed) +
              " in a header page",
          BitFlipped(*base, pages[seed % HeaderPages(*base, pages)], seed), Expect::Either};
}

std::vector<Variant> BitFlips() {
  std::vector<Variant> out;
  for (const Bytes* base : {&TheFixtures().stereo, &TheFixtures().mono}) {
    const std::vector<Page> pages = PagesOf(*base);
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      out.push_back(HeaderBitFlip(base, seed));
      const Page& audio =
          pages[HeaderPages(*base, pages) + seed % (pages.size() - HeaderPages(*base, pages))];
      out.push_back({TheFixtures().NameOf(base) + std::string("bit flip ") + std::to_string(seed) +
                         " in an audio page",
                     BitFlipped(*base, audio, seed), Expect::Played});
    }
  }
  return out;
}

std::vector<Variant> PageOrder() {
  std::vector<Variant> out;
  for (const Bytes* base : {&TheFixtures().stereo, &TheFixtures().mono, &TheFixtures().chained}) {
    const std::vector<Page> pages = PagesOf(*base);
    for (size_t p = 0; p < pages.size(); p += std::max<size_t>(1, pages.size() / 8)) {
      // A header page lost leaves the decoder without a header. In a chain
      // the later links' headers lie among the audio pages, so there any
      // page may be one.
      const bool header = p < HeaderPages(*base, pages);
      const bool chain = base == &TheFixtures().chained;
      const std::string name =
          TheFixtures().NameOf(base) + std::string("page ") + std::to_string(p);
      out.push_back({name + " removed", WithoutPage(*base, pages[p]),
                     header  ? Expect::Refused
                     : chain ? Expect::Either
                             : Expect::Played});
      out.push_back({name + " twice", WithPageTwice(*base, pages[p]),
                     header || chain ? Expect::Either : Expect::Played});
    }
    out.push_back({TheFixtures().NameOf(base) + std::string("last page removed"),
                   WithoutPage(*base, pages.back()), Expect::Played});
    out.push_back({TheFixtures().NameOf(base) + std::string("no end-of-stream flag"),
                   WithoutEndOfStream(*base), Expect::Played});
  }
  return out;
}

std::vector<Variant> Oddities() {
  const Bytes& stereo = TheFixtures().stereo;
  std::vector<Variant> out = {
      {"zero-length file", {}, Expect::Refused},
      {"one byte", {'O'}, Expect::Refused},
      {"capture pattern only", {'O', 'g', 'g', 'S'}, Expect::Refused},
      {"text named .ogg", Bytes(std::begin("not an ogg file\n"), std::end("not an ogg file\n")),
       Expect::Refused},
      {"wave header named .ogg",
       {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'},
       Expect::Refused},
      {"noise named .ogg", Bytes(4096, 0xa5), Expect::Refused},
      {"chained: channels and rates differ", TheFixtures().chained, Expect::Played},
      {"header claims 255 channels", ClaimingChannels(stereo, 255), Expect::Either},
      {"header claims 0 channels", ClaimingChannels(stereo, 0), Expect::Refused},
      {"header claims 8 channels", ClaimingChannels(stereo, 8), Expect::Either},
  };
  for (int type : {0, 1, 2}) {
    out.push_back({"residue type " + std::to_string(type) + " with a flat classification book",
                   test_support::withFlatResidueBooks(stereo, 0, type,
                                                      test_support::FlatBook::Classification),
                   Expect::Refused, true});
  }
  out.push_back({"chain whose second link's residue has flat books",
                 test_support::withFlatResidueBooks(TheFixtures().chained, 1, 2,
                                                    test_support::FlatBook::EveryStage),
                 Expect::Refused, true});
  return out;
}

struct OpenCalls {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_open_callbacks)> real = nullptr;
  static inline int calls = 0;
  static int Open(void* source, OggVorbis_File* vf, const char* initial, long ibytes,
                  ov_callbacks callbacks) {
    ++calls;
    return real(source, vf, initial, ibytes, callbacks);
  }
};

const char* NameOf(OpenResult result) {
  switch (result) {
    case OpenResult::Opened:
      return "opened";
    case OpenResult::NotOggVorbis:
      return "not Ogg Vorbis";
    case OpenResult::RateOutOfRange:
      return "rate out of range";
    case OpenResult::UnsurvivableSetup:
      return "unsurvivable setup";
    case OpenResult::TooManyLinks:
      return "too many links";
  }
  return "?";
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = std::make_unique<feeder_session::FeederSession>();
    FSession->CountCallsPerPass(gDecoderCalls);
  }

  // Opens the variant and, when it opens, plays it for several seconds of
  // output: play, loop play from the middle, seeks inside and past the end,
  // stop. Counts the outcomes by name.
  void Run(const Variant& variant) {
    SCOPED_TRACE(variant.name);
    OpenCalls::calls = 0;
    OpenResult result;
    {
      EntryOverride open(OggVorbisUnit::ov_open_callbacks, &OpenCalls::Open);
      OpenCalls::real = open.Saved();
      result = FSession->Open(variant.bytes);
    }
    ++FOutcomes[NameOf(result)];
    if (variant.unsurvivable) {
      EXPECT_EQ(result, OpenResult::UnsurvivableSetup);
      EXPECT_EQ(OpenCalls::calls, 0) << "the decoder library saw a setup it dies on";
    }
    if (variant.expect == Expect::Refused) {
      EXPECT_NE(result, OpenResult::Opened);
    }
    if (variant.expect == Expect::Played) {
      EXPECT_EQ(result, OpenResult::Opened);
    }
    if (result != OpenResult::Opened) {
      EXPECT_FALSE(FSession->IsOpen());
      return;
    }
    EntryOverride read(OggVorbisUnit::ov_read, &CallCount::Read);
    EntryOverride seek(OggVorbisUnit::ov_time_seek, &CallCount::TimeSeek);
    CallCount::read = read.Saved();
    CallCount::timeSeek = seek.Saved();
    constexpr uint64_t kSecond = 44100;
    FSession->Play();
    EXPECT_TRUE(FSession->Render(kSecond * 3 / 2, true)) << "the feeder fell behind";
    FSession->LoopPlay(FSession->Length() / 2);
    EXPECT_TRUE(FSession->Render(kSecond * 3 / 2, true)) << "the feeder fell behind";
    FSession->RawSeek(FSession->RawLength() / 3);
    EXPECT_TRUE(FSession->Render(kSecond / 2, true)) << "the feeder fell behind";
    FSession->RawSeek(FSession->RawLength() * 2 + 1);
    EXPECT_TRUE(FSession->Render(kSecond / 2, true)) << "the feeder fell behind";
    FSession->Stop();
    EXPECT_LE(FSession->MostCallsInAPass(), kCallsPerPassBudget);
    FMostCalls = std::max(FMostCalls, FSession->MostCallsInAPass());
    FPasses += FSession->Passes();
    FSession->Close();
  }

  void RunAll(const std::vector<Variant>& variants) {
    for (const Variant& variant : variants) Run(variant);
    std::string summary = std::to_string(variants.size()) + " variants:";
    for (const auto& [name, count] : FOutcomes) summary += " " + name + " " + std::to_string(count);
    summary += "; " + std::to_string(FPasses) + " passes, most decoder calls in one " +
               std::to_string(FMostCalls);
    RecordProperty("outcomes", summary);
    std::printf("%s\n", summary.c_str());
  }

  std::unique_ptr<feeder_session::FeederSession> FSession;
  std::map<std::string, int> FOutcomes;
  uint64_t FMostCalls = 0;
  uint64_t FPasses = 0;
};

TEST_F(DamagedFiles, FilesCutAnywhereAreRefusedInTheirHeadersAndPlayedInTheirAudio) {
  RunAll(Truncations());
}

TEST_F(DamagedFiles, BitFlipsBehindRepairedChecksumsAreRefusedOrPlayed) {
  RunAll(BitFlips());
}

TEST_F(DamagedFiles, PagesLostDoubledOrWithoutTheEndFlagAreRefusedOrPlayed) {
  RunAll(PageOrder());
}

TEST_F(DamagedFiles, EmptyForeignOddAndUnsurvivableFilesEndAsTheTableSays) {
  RunAll(Oddities());
}

}  // namespace
