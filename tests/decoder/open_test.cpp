/*
 * Opens Ogg Vorbis bytes through the decoder library's callbacks and checks who frees the stream.
 * A successful open hands the stream to the decoder, so it must outlive the whole decode and go at
 * the clear; after a refusal it must still be alive in the caller's hands. WatchedOpen keeps the
 * two outcomes apart, and the stream reports its end through a flag in that object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "tests/decoder/watched_stream.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/reference_decoder.h"

namespace ov = OggVorbisUnit;
using test_support::FixtureOptions;

namespace {

const std::vector<FixtureOptions> kChain = {{.channels = 2, .frames = 4410},
                                            {.channels = 1, .rate = 22050, .frames = 2205}};

// A stream opened as the player opens it, which records whether it was freed.
class WatchedOpen {
 public:
  explicit WatchedOpen(const std::vector<uint8_t>& bytes) {
    auto stream = std::make_unique<WatchedStream>(FDestroyed);
    stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
    FSource = stream.get();
    // The library holds on to the address of FSource, so that member has to stay in place until
    // the clear. A copied object would also clear the same state twice.
    FResult = ov::ov_open_callbacks(&FSource, &FFile, nullptr, 0, ov::OggVorbisCallbacks);
    if (FResult == 0) {
      // Gives up the claim without deleting: the clear frees the stream, and a second owner would
      // free it again.
      static_cast<void>(stream.release());
    } else {
      FKept = std::move(stream);
    }
  }
  ~WatchedOpen() { close(); }
  WatchedOpen(const WatchedOpen&) = delete;
  WatchedOpen& operator=(const WatchedOpen&) = delete;

  void close() {
    // Skips the clear after a refused open, and makes the destructor's call do nothing after an
    // explicit close().
    if (FResult == 0 && !FCleared) ov::ov_clear(&FFile);
    FCleared = true;
  }

  std::vector<uint8_t> readToEnd() {
    std::vector<uint8_t> pcm;
    char buffer[4096];
    int link = 0;
    // A negative result, an error, ends the loop just as the 0 at the end does, so a broken decode
    // shows up as PCM that is too short.
    for (long got; (got = ov::ov_read(&FFile, buffer, sizeof buffer, 0, 2, 1, &link)) > 0;) {
      pcm.insert(pcm.end(), buffer, buffer + got);
    }
    return pcm;
  }

  int result() const { return FResult; }
  bool streamDestroyed() const { return FDestroyed; }
  bool streamStillOurs() const { return FKept != nullptr && !FDestroyed; }

 private:
  // Declared before FKept because members die in reverse order: a kept stream writes this flag
  // from its destructor.
  bool FDestroyed = false;
  std::unique_ptr<WatchedStream> FKept;
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
  int FResult = -1;
  bool FCleared = false;
};

class DecoderOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::ensureDecoderLibraries(); }
};

TEST_F(DecoderOpenTest, AnOpenedChainDecodesLikeTheReferenceAndTheClearFreesTheStream) {
  const std::vector<uint8_t> chain = test_support::makeChainedOgg(kChain);
  WatchedOpen opened(chain);
  ASSERT_EQ(opened.result(), 0);

  EXPECT_EQ(opened.readToEnd(), test_support::referenceDecode(chain).pcmBytes());
  EXPECT_FALSE(opened.streamDestroyed());
  opened.close();
  EXPECT_TRUE(opened.streamDestroyed());
}

struct RefusedCase {
  const char* name;
  // Called in the test body, so the input is built after SetUp() has run and not while the suite
  // is being registered.
  std::function<std::vector<uint8_t>()> bytes;
};

class RefusedOpenTest : public DecoderOpenTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

// A refused chained file whose second link's headers are cut makes the
// decoder library keep 8 bytes of its own (see tests/lsan.supp); the leak
// check of the sanitizer build watches for anything beyond that.
TEST_P(RefusedOpenTest, IsRefusedAndLeavesTheStreamToTheCaller) {
  WatchedOpen opened(GetParam().bytes());
  EXPECT_LT(opened.result(), 0);
  EXPECT_TRUE(opened.streamStillOurs());
}

std::vector<uint8_t> chainWithSecondSetupCut(size_t keep) {
  // Links count from 0, so 1 is the second one.
  return test_support::withSetupPacketCut(test_support::makeChainedOgg(kChain), 1, keep);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedOpenTest,
    ::testing::Values(
        RefusedCase{"SecondLinkSetupEmpty", [] { return chainWithSecondSetupCut(0); }},
        RefusedCase{"SecondLinkSetupCutEarly", [] { return chainWithSecondSetupCut(7); }},
        RefusedCase{"SecondLinkSetupCutLate", [] { return chainWithSecondSetupCut(1000); }},
        RefusedCase{"FirstLinkSetupCut",
                    [] {
                      return test_support::withSetupPacketCut(test_support::makeChainedOgg(kChain),
                                                              0, 100);
                    }},
        RefusedCase{"NotOgg", [] { return std::vector<uint8_t>(5000, 'x'); }},
        RefusedCase{"Empty", [] { return std::vector<uint8_t>{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
