// Rendering loop play to a WAV file: the command line, the WAV writer, and
// the built program run as a child process, its output compared sample by
// sample with a full decode of the same file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/desktop/command_line.h"
#include "player/render/render.h"
#include "player/render/wav_file.h"
#include "tests/support/child_process.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/temp_file.h"
#include "tests/support/thread_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks rendering in layers: the command line parser and the render plan as plain calls, the WAV
// writer on a folder, and the built program run through a shell or as a child process. For whole
// renders a test makes an Ogg file, lets the program write the WAV, takes its header and samples
// apart, and compares them with a reference decode whose loop is repeated by hand. For refusals it
// compares exit status, message and the names left in the folder. The fixture gives each test of
// the program an empty folder, so a complete listing shows a forgotten temporary file too.
CommandLine Parse(std::vector<std::string_view> arguments) {
  return ParseCommandLine(arguments);
}

TEST(CommandLineTest, RenderOptionsAreReadInAnyOrderAfterTheOutput) {
  // Without options a render plays the loop twice and has no fade.
  const CommandLine plain = Parse({"--render", "out.wav", "in.ogg"});
  ASSERT_EQ(plain.action, CommandLine::Action::Render);
  EXPECT_EQ(plain.render.output, "out.wav");
  EXPECT_EQ(plain.render.input, "in.ogg");
  EXPECT_EQ(plain.render.loops, 2);
  EXPECT_EQ(plain.render.fadeSeconds, 0.0);

  // Options may stand on both sides of the input; the output is the argument right after --render.
  const CommandLine full = Parse({"--render", "o.wav", "--fade", "1.5", "i.ogg", "--loops", "7"});
  ASSERT_EQ(full.action, CommandLine::Action::Render);
  EXPECT_EQ(full.render.input, "i.ogg");
  EXPECT_EQ(full.render.loops, 7);
  EXPECT_EQ(full.render.fadeSeconds, 1.5);

  EXPECT_EQ(Parse({}).action, CommandLine::Action::RunWindow);
  EXPECT_EQ(Parse({"--help"}).action, CommandLine::Action::Help);
}

TEST(CommandLineTest, ABadOptionIsOneLineForTheUser) {
  // Covers missing names, one name too many, values out of range or not numbers (a decimal comma
  // among them), an option without its value, an unknown option, and --render or --help in the
  // wrong place.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--render"},
      {"--render", "out.wav"},
      {"--render", "--loops", "2", "in.ogg"},
      {"--render", "out.wav", "in.ogg", "more.ogg"},
      {"--render", "out.wav", "--loops", "0", "in.ogg"},
      {"--render", "out.wav", "--loops", "two", "in.ogg"},
      {"--render", "out.wav", "--loops", "2.5", "in.ogg"},
      {"--render", "out.wav", "--loops"},
      {"--render", "out.wav", "--fade", "-1", "in.ogg"},
      {"--render", "out.wav", "--fade", "inf", "in.ogg"},
      {"--render", "out.wav", "--fade", "1,5", "in.ogg"},
      {"--render", "out.wav", "--speed", "2", "in.ogg"},
      {"--help", "more"},
      {"in.ogg", "--render", "out.wav"},
  };
  for (const auto& arguments : bad) {
    const CommandLine result = Parse(arguments);
    EXPECT_EQ(result.action, CommandLine::Action::BadUsage) << arguments.size();
    EXPECT_FALSE(result.error.empty());
    // The program puts the text on one line of its own, so the message must not bring a line
    // break.
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
  }
}

// A value is the next argument whatever it starts with, any other argument
// with one dash is a file, and "--" ends the options.
TEST(CommandLineTest, RenderArgumentsSayWhatIsWrong) {
  // A row without a loops value expects the default of 2. In the second row "--" comes before both
  // names, so "-o.wav" is the output and "--loops" is taken as the input file, not as an option.
  const struct {
    std::vector<std::string_view> arguments;
    std::string output, input, error;
    int loops = 2;
  } cases[] = {
      {{"--render", "o.wav", "--", "-x.ogg"}, "o.wav", "-x.ogg", ""},
      {{"--render", "--", "-o.wav", "--loops"}, "-o.wav", "--loops", ""},
      {{"--render", "o.wav", "-x.ogg"}, "o.wav", "-x.ogg", ""},
      {{"--render", "-", "in.ogg"}, "-", "in.ogg", ""},
      {{"--render", "o.wav", "--loops=3", "in.ogg"}, "o.wav", "in.ogg", "", 3},
      {{"--render", "o.wav", "--loops", "-1", "in.ogg"},
       "",
       "",
       "--loops needs a whole number of at least 1, not '-1'"},
      {{"--render", "o.wav", "--fade", "-3", "in.ogg"},
       "",
       "",
       "--fade needs a number of seconds of at least 0, not '-3'"},
      {{"--render", "o.wav", "-platform", "xcb", "in.ogg"},
       "",
       "",
       "-platform is for the window, which --render does not open"},
      {{"--render", "o.wav"}, "", "", "--render needs the file to render after the output"},
      {{"--render", "o.wav", "in.ogg", "--help"},
       "",
       "",
       "--help must come first, as the usage shows"},
  };
  for (const auto& c : cases) {
    std::string name;
    // Brackets show where each argument begins and ends in a failure's trace, as in
    // [--render][o.wav].
    for (std::string_view argument : c.arguments) name += "[" + std::string(argument) + "]";
    SCOPED_TRACE(name);
    const CommandLine parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.action,
              c.error.empty() ? CommandLine::Action::Render : CommandLine::Action::BadUsage);
    // On bad usage both names are expected empty, even where a valid output had been read before
    // the mistake.
    EXPECT_EQ(parsed.render.output, c.output);
    EXPECT_EQ(parsed.render.input, c.input);
    if (c.error.empty()) {
      EXPECT_EQ(parsed.render.loops, c.loops);
    }
  }
}

// Every step of the plan is checked, and a render longer than a WAV file
// holds is refused before anything is written.
TEST(RenderPlanTest, ALengthThatDoesNotFitAWavIsRefused) {
  // The largest frame count for two channels, taken from the writer, so the rows around the limit
  // follow it if it changes.
  const int64_t most = static_cast<int64_t>(WavFileWriter::MaxFrames(2));
  // The intro runs to the loop end and so holds the first pass: the total is intro + (loops - 1) *
  // loop + fade. The first row gives 1000 + 2 * 500 + 0.5 * 44100 = 24050 frames.
  const struct {
    const char* name;
    int64_t intro, loop;
    int loops;
    double fade;
    int64_t total;  // -1: refused
  } cases[] = {
      {"a plain render", 1000, 500, 3, 0.5, 1000 + 2 * 500 + 22050},
      {"exactly the most", most - 100, 100, 2, 0.0, most},
      {"one frame more", most - 100, 101, 2, 0.0, -1},
      {"a damaged last granule", int64_t{1} << 62, int64_t{1} << 62, 2, 0.0, -1},
      {"the loops overflow 64 bits", 1000, int64_t{1} << 40, 1 << 30, 0.0, -1},
      {"a huge fade", 1000, 1000, 2, 104573379102626.48, -1},
      {"a fade beyond 64 bits", 1000, 1000, 2, 1e300, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.total < 0) {
      // The refused rows fail at different steps. 2^62 + 2^62 is one more than a signed 64-bit
      // number holds, and (2^30 - 1) * 2^40 is far beyond it. The huge fade is about 2^62 frames,
      // which still fits, but not in a WAV; 1e300 seconds cannot even be converted to a 64-bit
      // count.
      EXPECT_THROW(PlanRender(44100, 2, c.intro, c.loop, c.loops, c.fade), RenderTooLong);
    } else {
      EXPECT_EQ(PlanRender(44100, 2, c.intro, c.loop, c.loops, c.fade).totalFrames, c.total);
    }
  }
}

// A missing file gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Nothing but the named entries is left in the folder.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  // Lists one level: a subfolder appears by name, its contents do not. The names are sorted
  // because directory order is unspecified.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A WAV file as a reader of loop points sees it: libsndfile's instrument data
// (none without a sampler chunk) and its samples.
struct SamplerView {
  int channels = 0;
  int rate = 0;
  std::optional<SF_INSTRUMENT> instrument;
  std::vector<int16_t> samples;
};

SamplerView ReadAsSampler(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  SamplerView view{info.channels, info.samplerate, std::nullopt,
                   std::vector<int16_t>(static_cast<size_t>(info.frames * info.channels))};
  SF_INSTRUMENT instrument{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    view.instrument = instrument;
  }
  EXPECT_EQ(sf_readf_short(file, view.samples.data(), info.frames), info.frames);
  sf_close(file);
  return view;
}

// One forward loop over frames [start, end), played without end.
void ExpectOneLoop(const SamplerView& view, uint32_t start, uint32_t end) {
  ASSERT_TRUE(view.instrument.has_value());
  ASSERT_EQ(view.instrument->loop_count, 1);
  EXPECT_EQ(view.instrument->loops[0].mode, SF_LOOP_FORWARD);
  EXPECT_EQ(view.instrument->loops[0].start, start);
  EXPECT_EQ(view.instrument->loops[0].end, end);
  EXPECT_EQ(view.instrument->loops[0].count, 0u);
}

TEST(WavFileTest, ALoopGoesToReadersAsOneForwardLoopBesideUnchangedSamples) {
  const fs::path folder = fs::path(testing::TempDir()) / "wav_loop_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / "out.wav").string();
  std::vector<int16_t> samples(20);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 1001 - 9000);
  const auto write = [&](std::optional<WavLoop> loop) {
    WavFileWriter writer(path, 22050, 2, 10, loop);
    writer.Write(std::span(samples).first(6));
    writer.Write(std::span(samples).subspan(6));
    writer.Commit();
  };

  write(WavLoop{3, 7});
  SamplerView looped = ReadAsSampler(path);
  EXPECT_EQ(looped.channels, 2);
  EXPECT_EQ(looped.rate, 22050);
  ExpectOneLoop(looped, 3, 7);
  EXPECT_EQ(looped.samples, samples);
  write(WavLoop{0, 10});
  ExpectOneLoop(ReadAsSampler(path), 0, 10);
  write(std::nullopt);
  SamplerView plain = ReadAsSampler(path);
  EXPECT_FALSE(plain.instrument.has_value());
  EXPECT_EQ(plain.samples, samples);
  fs::remove(path);

  // A loop outside the frames is the caller's fault, found before any file is made.
  for (const WavLoop loop : {WavLoop{4, 4}, WavLoop{5, 11}, WavLoop{7, 3}}) {
    EXPECT_THROW(WavFileWriter(path, 22050, 2, 10, loop), std::logic_error) << loop.start;
  }
  EXPECT_TRUE(FolderEntries(folder).empty());
  fs::remove_all(folder);
}

TEST(WavFileTest, AWriterThatIsNotCommittedLeavesNoFile) {
  const fs::path folder = fs::path(testing::TempDir()) / "wav_writer_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    WavFileWriter writer((folder / "out.wav").string(), 44100, 2, 10);
    // Eight samples in two channels are 4 frames, fewer than the 10 the writer was told to expect.
    const std::vector<int16_t> samples(8, 1);
    writer.Write(samples);
    // Commit refuses a file whose header would promise more than it holds. The writer then leaves
    // its scope uncommitted and has to remove its file.
    EXPECT_THROW(writer.Commit(), std::logic_error);  // 4 of 10 frames
  }
  EXPECT_TRUE(FolderEntries(folder).empty());
  EXPECT_THROW(WavFileWriter((folder / "no" / "out.wav").string(), 44100, 2, 1),
               std::runtime_error);
  // Frames whose byte count wraps around 64 bits as well.
  for (const uint64_t frames : {uint64_t{1} << 31, uint64_t{1} << 62, ~uint64_t{0}}) {
    // A frame is 4 bytes here. 2^31 frames make 2^33 bytes, too many for the 32-bit sizes in the
    // header. 2^62 frames make 2^64 bytes, which wraps to 0, and ~0 frames wrap to 2^64 - 4.
    // Judging by the product alone would let 2^62 through as an empty file, so the frame count has
    // to be checked before it is multiplied.
    EXPECT_THROW(WavFileWriter((folder / "out.wav").string(), 44100, 2, frames), std::runtime_error)
        << frames;
  }
  EXPECT_TRUE(FolderEntries(folder).empty());
  fs::remove_all(folder);
}

using ChildRun = test_support::ShellRun;

// Each test gets an empty folder named after the process ID, so test programs running side by side
// do not disturb each other's listings.
class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    FFolder = fs::path(testing::TempDir()) / ("render_test_" + std::to_string(getpid()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override { fs::remove_all(FFolder); }

  // Returns the full path, ready to go into a command line. The stream is a temporary and closes
  // with its statement, so the program finds the whole file. An existing file is overwritten.
  std::string Place(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = (FFolder / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The built program with these arguments.
  ChildRun Project1(const std::string& arguments, const std::string& environment = "") {
    // The environment text stands in front of the program, so besides a variable setting it can be
    // a wrapper such as "timeout 60" or a "cd folder &&". Nothing is quoted: paths must not hold
    // spaces or characters the shell treats specially.
    return test_support::RunShellCommand(environment + " " + ZELK_PROJECT1 + " " + arguments,
                                         FFolder.string());
  }

  fs::path FFolder;
};

// Reads a little-endian number from its highest byte down. The bytes 44 AC 00 00 go through 0, 0,
// 0xAC and end as 0xAC44 = 44100. At most 4 bytes fit the result, and the caller must know that
// they lie inside the vector.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> samples(std::min<size_t>(Le(wav, 40, 4), wav.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(Le(wav, 44 + 2 * i, 2)));
  }
  return samples;
}

// The header, the samples, and after them the sampler chunk of one loop.
void ExpectHeader(const std::vector<uint8_t>& wav, int channels, uint32_t rate, size_t frames) {
  const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
  constexpr uint32_t kLoopChunk = 8 + 60;
  ASSERT_EQ(wav.size(), 44 + dataBytes + kLoopChunk);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(Le(wav, 4, 4), 36 + dataBytes + kLoopChunk);
  EXPECT_EQ(std::string(wav.begin() + 44 + dataBytes, wav.begin() + 48 + dataBytes), "smpl");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(wav, 16, 4), 16u);
  EXPECT_EQ(Le(wav, 20, 2), 1u);  // PCM
  EXPECT_EQ(Le(wav, 22, 2), static_cast<uint32_t>(channels));
  EXPECT_EQ(Le(wav, 24, 4), rate);
  EXPECT_EQ(Le(wav, 28, 4), rate * channels * 2);
  EXPECT_EQ(Le(wav, 32, 2), static_cast<uint32_t>(channels * 2));
  EXPECT_EQ(Le(wav, 34, 2), 16u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(Le(wav, 40, 4), dataBytes);
}

// The stream to the loop end, then loops - 1 more passes of the loop, then
// `extra` more frames of the loop.
std::vector<int16_t> Expected(const std::vector<int16_t>& pcm, int channels, int64_t start,
                              int64_t end, int loops, int64_t extra) {
  // Turns a frame number into a position in the interleaved samples.
  const auto at = [&](int64_t frame) { return pcm.begin() + frame * channels; };
  std::vector<int16_t> expected(pcm.begin(), at(end));
  // For a loop from 1009 to 31020 played three times, this is 31020 + 2 * 30011 = 91042 frames.
  // The end is exclusive and must lie after the start: with an empty loop the filling below would
  // add nothing and not finish.
  const size_t frames = static_cast<size_t>(end + (loops - 1) * (end - start) + extra);
  while (expected.size() < frames * channels) expected.insert(expected.end(), at(start), at(end));
  // Whole passes were appended, so the last one may reach too far; this cuts it at the exact
  // length.
  expected.resize(frames * channels);
  return expected;
}

TEST_F(RenderCommand, TheWavHoldsLoopPlayOfTheStreamSampleForSample) {
  struct Case {
    const char* name;
    test_support::FixtureOptions options;
    const char* loopsOption;
    int loops;
    int64_t start, end;
  };
  const Case cases[] = {
      {"stereo 44100, tagged, three loops",
       {.channels = 2,
        .rate = 44100,
        .frames = 60000,
        .tags = {{"LOOPSTART", "1009"}, {"LOOPLENGTH", "30011"}}},
       "--loops 3",
       3,
       1009,
       31020},
      {"mono 22050 stays mono, tagged, default loops",
       {.channels = 1,
        .rate = 22050,
        .frames = 30000,
        .tags = {{"loop_start", "777"}, {"loop_end", "29999"}}},
       "",
       2,
       777,
       29999},
      {"without tags the loop is the whole stream",
       {.channels = 2, .rate = 44100, .frames = 25000},
       "--loops 2",
       2,
       0,
       25000},
      {"one pass",
       {.channels = 2,
        .rate = 44100,
        .frames = 25000,
        .tags = {{"LOOPSTART", "100"}, {"LOOPEND", "20000"}}},
       "--loops 1",
       1,
       100,
       20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ogg = test_support::makeOgg(c.options);
    const std::string input = Place(ogg, "in.ogg");
    const std::string output = (FFolder / "out.wav").string();
    const ChildRun run = Project1("--render " + output + " " + c.loopsOption + " " + input);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> wav = ReadAll(output);
    const std::vector<int16_t> expected =
        Expected(test_support::referenceDecode(ogg).links[0].samples, c.options.channels, c.start,
                 c.end, c.loops, 0);
    ExpectHeader(wav, c.options.channels, static_cast<uint32_t>(c.options.rate),
                 expected.size() / static_cast<size_t>(c.options.channels));
    EXPECT_EQ(Samples(wav), expected);
    // A reader that loops the WAV plays what loop play goes on with: the
    // loop's first pass, from its start, again and again.
    const SamplerView sampler = ReadAsSampler(output);
    ExpectOneLoop(sampler, static_cast<uint32_t>(c.start), static_cast<uint32_t>(c.end));
    EXPECT_EQ(sampler.samples, expected);
    EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"in.ogg", "out.wav"}));
    fs::remove(output);
  }
}

// The render mixes and refills on its own thread, half by half: no
// notification thread is there to be woken for each half while the render
// thread waits, and what comes out is loop play all the same.
TEST_F(RenderCommand, TheRenderRefillsEachHalfOnItsOwnThread) {
  const test_support::FixtureOptions options{.channels = 2, .rate = 44100, .frames = 150000};
  const std::vector<uint8_t> ogg = test_support::makeOgg(options);
  const std::string output = (FFolder / "out.wav").string();
  int halves = 0;
  long notificationThreads = 0;
  RenderToWav({output, Place(ogg, "in.ogg"), 1, 0.0}, [&](double) {
    ++halves;
    const std::vector<std::string> names = test_support::ThreadNames();
    notificationThreads += std::count(names.begin(), names.end(), "zelk-notify");
  });
  EXPECT_GT(halves, 6);
  EXPECT_EQ(notificationThreads, 0);
  EXPECT_EQ(Samples(ReadAll(output)), Expected(test_support::referenceDecode(ogg).links[0].samples,
                                               options.channels, 0, options.frames, 1, 0));
}

// A link at another rate than the first is rendered at the first one's rate
// and lasts its own length there.
TEST_F(RenderCommand, AChainedLinkAtAnotherRateLastsItsOwnLength) {
  const test_support::FixtureOptions links[] = {
      {.channels = 2, .rate = 44100, .frames = 30000},
      {.channels = 1, .rate = 22050, .frames = 10000, .firstTone = 2},
  };
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(links);
  const std::string input = Place(ogg, "in.ogg");
  const std::string output = (FFolder / "out.wav").string();
  const ChildRun run = Project1("--render " + output + " --loops 2 " + input);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<uint8_t> wav = ReadAll(output);
  ExpectHeader(wav, 2, 44100, 2 * (30000 + 20000));
  const std::vector<int16_t> first = test_support::referenceDecode(ogg).links[0].samples;
  const std::vector<int16_t> got = Samples(wav);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin() + 50000 * 2));
  // The loop is the whole stream, as long as it plays at the first link's rate.
  ExpectOneLoop(ReadAsSampler(output), 0, 50000);
}

TEST_F(RenderCommand, AFadeGoesOnIntoTheLoopAndEndsInDigitalSilence) {
  const test_support::FixtureOptions options{.channels = 2,
                                             .rate = 44100,
                                             .frames = 40000,
                                             .tags = {{"LOOPSTART", "5000"}, {"LOOPEND", "30000"}}};
  const std::vector<uint8_t> ogg = test_support::makeOgg(options);
  const std::string input = Place(ogg, "in.ogg");
  const std::string output = (FFolder / "out.wav").string();
  // 0.75 s is longer than the 25000-frame loop: the fade wraps around it.
  const ChildRun run = Project1("--render " + output + " --loops 2 --fade 0.75 " + input);
  ASSERT_EQ(run.status, 0) << run.err;
  const int64_t fadeFrames = 33075;
  const int64_t fadeStart = 30000 + 25000;
  const std::vector<int16_t> plain =
      Expected(test_support::referenceDecode(ogg).links[0].samples, 2, 5000, 30000, 2, fadeFrames);
  const std::vector<uint8_t> wav = ReadAll(output);
  ExpectHeader(wav, 2, 44100, static_cast<size_t>(fadeStart + fadeFrames));
  // The fade is no part of the loop a reader repeats.
  ExpectOneLoop(ReadAsSampler(output), 5000, 30000);
  const std::vector<int16_t> got = Samples(wav);
  ASSERT_EQ(got.size(), plain.size());
  // Untouched up to the first faded frame.
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + fadeStart * 2, got.begin()));
  // A raised cosine from just below 1 to 0 over the faded frames.
  int worst = 0;
  for (int64_t i = 0; i < fadeFrames; ++i) {
    const double gain = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) /
                                              static_cast<double>(fadeFrames)));
    for (int c = 0; c < 2; ++c) {
      const size_t at = static_cast<size_t>((fadeStart + i) * 2 + c);
      worst = std::max(worst, std::abs(got[at] - static_cast<int>(std::lround(plain[at] * gain))));
    }
  }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(got[got.size() - 2], 0);
  EXPECT_EQ(got[got.size() - 1], 0);
  // The faded part differs from the plain one where the tone is loud.
  EXPECT_NE(std::vector<int16_t>(got.begin() + (fadeStart + fadeFrames / 2) * 2, got.end()),
            std::vector<int16_t>(plain.begin() + (fadeStart + fadeFrames / 2) * 2, plain.end()));
}

TEST_F(RenderCommand, EachErrorHasItsStatusAndLeavesNoFile) {
  const std::string good = Place(test_support::makeOgg({.frames = 5000}), "good.ogg");
  const std::string notOgg = Place(std::vector<uint8_t>(3000, 'x'), "bad.ogg");
  const std::string output = (FFolder / "out.wav").string();
  struct Case {
    const char* name;
    std::string arguments;
    int status;
  };
  const Case cases[] = {
      {"a missing file", "--render " + output + " " + (FFolder / "none.ogg").string(), 1},
      {"a refused stream", "--render " + output + " " + notOgg, 1},
      {"an output in a folder that is a file", "--render " + good + "/out.wav " + good, 1},
      {"an output in a missing folder",
       "--render " + (FFolder / "none" / "out.wav").string() + " " + good, 1},
      {"a bad option", "--render " + output + " --loops 0 " + good, kBadUsageStatus},
      {"a negative count", "--render " + output + " --loops -1 " + good, kBadUsageStatus},
      {"a negative fade", "--render " + output + " --fade -1 " + good, kBadUsageStatus},
      {"an unknown option", "--render " + output + " --speed 2 " + good, kBadUsageStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = Project1(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.empty());
    ASSERT_FALSE(run.err.empty());
    // One line with the error; for a bad option a second that points to the
    // usage instead of printing it.
    EXPECT_EQ(run.err.rfind("Project1: ", 0), 0u) << run.err;
    const size_t lineEnd = run.err.find('\n');
    const std::string after = lineEnd == std::string::npos ? "" : run.err.substr(lineEnd + 1);
    EXPECT_EQ(after, c.status == kBadUsageStatus ? "Try 'Project1 --help' for the usage.\n" : "")
        << run.err;
    EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"bad.ogg", "good.ogg"}));
  }
}

#ifdef ZELK_UNUSABLE_VORBISFILE
// The library search finds a vorbisfile library that lacks an entry the
// player calls before the system's own.
TEST_F(RenderCommand, WithoutUsableDecoderLibrariesItSaysSoAndFails) {
  const std::string good = Place(test_support::makeOgg({.frames = 5000}), "good.ogg");
  const fs::path libraries = FFolder / "libraries";
  fs::create_directories(libraries);
  fs::create_symlink(ZELK_UNUSABLE_VORBISFILE, libraries / "libvorbisfile.so.3");
  const std::string output = (FFolder / "out.wav").string();
  const ChildRun run =
      Project1("--render " + output + " " + good, "LD_LIBRARY_PATH=" + libraries.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Project1: cannot load the Ogg Vorbis libraries\n");
  EXPECT_FALSE(fs::exists(output));
}
#endif

// Progress is for a person watching: on a terminal it counts up to 100 %,
// and into a file or a pipe nothing but errors is written.
TEST_F(RenderCommand, ProgressIsShownOnATerminalOnly) {
  const std::string input = Place(test_support::makeOgg({.frames = 44100}), "song.ogg");
  const std::string output = (FFolder / "out.wav").string();

  // Here the error output is captured and is no terminal.
  const ChildRun piped = Project1("--render " + output + " " + input);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  // Succeeds only if the first run wrote the file. With it gone, the check at the end shows that
  // the second run wrote one too.
  ASSERT_TRUE(fs::remove(output));

  // script runs the program on a terminal of its own and copies what that
  // terminal shows to its standard output.
  const std::string shown = (FFolder / "terminal.txt").string();
  const std::string command = "script -qec '" + std::string(ZELK_PROJECT1) + " --render " + output +
                              " " + input + "' /dev/null >" + shown + " </dev/null";
  // The -e option makes script end with the status of the program it ran, so this is the render's
  // own result.
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<uint8_t> terminal = ReadAll(shown);
  const std::string text(terminal.begin(), terminal.end());
  EXPECT_NE(text.find("rendering 100%"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(output));
}

TEST_F(RenderCommand, HelpPrintsTheUsageAndSucceeds) {
  const ChildRun run = Project1("--help");
  EXPECT_EQ(run.status, 0);
  // Help that was asked for is the result and belongs on standard output; the error output stays
  // empty.
  EXPECT_NE(run.out.find("--render OUT.wav [--loops N] [--fade SECONDS] FILE"), std::string::npos);
  EXPECT_TRUE(run.err.empty());
}

// The program as the user runs it, without a display.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

// Without a line break find gives npos, and substr then returns the whole text, "" included.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST_F(RenderCommand, TheInputIsNeverTheOutputByAnyName) {
  const std::vector<uint8_t> ogg = test_support::makeOgg({.frames = 5000});
  const std::string input = Place(ogg, "song.ogg");
  fs::create_directories(FFolder / "sub");
  fs::create_hard_link(input, FFolder / "hard.ogg");
  const std::vector<std::string> before = FolderEntries(FFolder);
  const std::string inFolder = "cd " + FFolder.string() + " &&";
  // In the first case the two names are equal as text; then one is relative, then one goes through
  // "sub/..". The hard link has a path of its own that resolves to nothing else, so the file's
  // identity has to be compared, not the path.
  const struct {
    std::string output, input, environment;
  } cases[] = {
      {input, input, ""},
      {"./song.ogg", input, inFolder},
      {(FFolder / "sub" / ".." / "song.ogg").string(), "song.ogg", inFolder},
      {(FFolder / "hard.ogg").string(), input, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const ChildRun run = Project1("--render " + c.output + " " + c.input, c.environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Project1: cannot write " + c.output + ": it is the file being read\n");
    // Compares the bytes, since a refusal that came after the file was opened for truncation would
    // leave it damaged.
    EXPECT_EQ(ReadAll(input), ogg);
    EXPECT_EQ(FolderEntries(FFolder), before);
  }
  // Standard output appending to the input.
  const std::string appending = std::string(ZELK_PROJECT1) + " --render - " + input + " >>" +
                                input + " 2>" + (FFolder / "err.txt").string();
  // Run directly, because the redirection itself is under test. With ">>" the shell leaves the
  // input's contents alone; a plain ">" would empty it before the program started.
  const int status = std::system(appending.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(Text(ReadAll((FFolder / "err.txt").string())),
            "Project1: cannot write to standard output: it is the file being read\n");
  EXPECT_EQ(ReadAll(input), ogg);
}

// Binary sound is no text for a terminal.
TEST_F(RenderCommand, AWavIsNotWrittenToATerminal) {
  const std::string input = Place(test_support::makeOgg({.frames = 5000}), "in.ogg");
  const std::string shown = (FFolder / "terminal.txt").string();
  const std::string command = "script -qec '" + std::string(ZELK_PROJECT1) + " --render - " +
                              input + "; echo status $?' /dev/null >" + shown + " </dev/null";
  // This is the status of the echo, which comes last. The program's own status is printed by that
  // echo and looked for in the text below.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = Text(ReadAll(shown));
  EXPECT_NE(text.find("Project1: cannot write to standard output: it is a terminal; redirect it "
                      "to a file or a pipe"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("status 1"), std::string::npos) << text;
  // No WAV header may reach the terminal, not even before the refusal.
  EXPECT_EQ(text.find("RIFF"), std::string::npos);
}

// A link is written through, "-" is standard output, a FIFO is written
// directly; each gets the bytes a plain render writes.
TEST_F(RenderCommand, TheOutputGoesWhereItsNameLeads) {
  const std::string input = Place(test_support::makeOgg({.frames = 20000}), "in.ogg");
  const std::string plain = (FFolder / "plain.wav").string();
  ASSERT_EQ(Project1("--render " + plain + " " + input).status, 0);
  // The bytes of a render to an ordinary new file, which each other kind of output is held
  // against.
  const std::vector<uint8_t> expected = ReadAll(plain);
  // Removed so that it does not show up in the listing at the end.
  fs::remove(plain);

  // An existing target, so the render has to replace real.wav and leave the link in place.
  Place({'o', 'l', 'd'}, "real.wav");
  fs::create_symlink("real.wav", FFolder / "link.wav");
  ChildRun run = Project1("--render " + (FFolder / "link.wav").string() + " " + input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(FFolder / "link.wav"));
  EXPECT_EQ(ReadAll((FFolder / "real.wav").string()), expected);

  run = Project1("--render - " + input);
  EXPECT_EQ(run.status, 0) << run.err;
  // The comparison is exact: any progress or message text on standard output would spoil the WAV.
  EXPECT_EQ(run.out, Text(expected));
  EXPECT_FALSE(fs::exists(FFolder / "-"));

  // A second name of the FIFO outside the folder lets the test end the
  // reader's wait should the program not open the FIFO.
  const fs::path keep = FFolder.string() + "_fifo";
  fs::create_directories(keep);
  ASSERT_EQ(mkfifo((keep / "pipe").c_str(), 0600), 0);
  // A hard link gives the FIFO a second name: the program writes to pipe.wav while the thread
  // reads from the other. If the program replaced pipe.wav by a file, the reader's name would
  // still lead to the FIFO.
  fs::create_hard_link(keep / "pipe", FFolder / "pipe.wav");
  std::vector<uint8_t> received;
  // Opening the FIFO to read blocks until a writer comes, so it cannot be done on the thread that
  // starts the program.
  std::thread reader([&] { received = ReadAll((keep / "pipe").string()); });
  run = Project1("--render " + (FFolder / "pipe.wav").string() + " " + input);
  // If the reader still waits for a writer, this opens the other end for a moment and lets it
  // finish with nothing received. If the reader is already done, the non-blocking open fails at
  // once and close merely refuses the -1.
  close(open((keep / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
  // The thread must have ended before the received bytes are compared.
  reader.join();
  fs::remove_all(keep);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(FFolder / "pipe.wav")));
  EXPECT_EQ(FolderEntries(FFolder),
            (std::vector<std::string>{"in.ogg", "link.wav", "pipe.wav", "real.wav"}));
}

// As root (who may write anything) the program runs as a user who is not.
TEST_F(RenderCommand, AnOutputTheUserMayNotWriteIsRefused) {
  const std::string input = Place(test_support::makeOgg({.frames = 5000}), "in.ogg");
  const std::string output = Place({'o', 'l', 'd'}, "out.wav");
  fs::permissions(output, fs::perms(0444));
  // Stays empty for an ordinary user, whose own rights already forbid writing to a file of mode
  // 0444.
  std::string asUser;
  if (geteuid() == 0) {
    // The folder is writable: only the file's own mode forbids replacing it.
    fs::permissions(FFolder, fs::perms::all);
    // Group rights are dropped as well, so none of root's groups can open the file after all.
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  const ChildRun run = Project1("--render " + output + " " + input, asUser);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Project1: cannot write " + output + ": Permission denied\n");
  // Read by the test itself: the old contents must survive the attempt.
  EXPECT_EQ(ReadAll(output), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"in.ogg", "out.wav"}));
}

// Whatever ends a render half way, the folder holds what it held before and
// the program ends as the signal ends it.
TEST_F(RenderCommand, ASignalInTheMiddleLeavesNothingBehind) {
  // One second of sound, so 20000 loops last about 5.6 hours. That stays below the 6.8 hours a
  // stereo WAV can hold; a longer render would be refused before it wrote anything.
  const std::string input = Place(test_support::makeOgg({.frames = 44100}), "in.ogg");
  const std::string output = (FFolder / "out.wav").string();
  // Whether the child has the output open with more than the header in it.
  const auto writing = [&](pid_t pid) {
    // Each entry here is a link to what the process has open, which also reveals a temporary file
    // that has no name in the folder.
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(fds, error)) {
      // A descriptor may be closed between the listing and this line. With the error code that
      // gives an empty path, which fails the test of the folder below, instead of an exception.
      const std::string target = fs::read_symlink(fd.path(), error).string();
      struct stat info {};
      // The input lies in the same folder and is open too; the size tells it from the output. stat
      // follows the link under /proc, so it works for a file without a name as well.
      if (target.starts_with(FFolder.string() + "/") && stat(fd.path().c_str(), &info) == 0 &&
          info.st_size > (1 << 20)) {
        return true;
      }
    }
    return false;
  };
  const struct {
    const char* name;
    int signal;
  } signals[] = {{"SIGINT", SIGINT},
                 {"SIGTERM", SIGTERM},
                 {"SIGHUP", SIGHUP},
                 {"SIGQUIT", SIGQUIT},
                 {"SIGSEGV", SIGSEGV}};
  for (bool existing : {false, true}) {
    for (const auto& s : signals) {
      SCOPED_TRACE(std::string(s.name) + (existing ? ", replacing" : ", new"));
      // On the first pass there is nothing to remove, which is no error.
      fs::remove(output);
      if (existing) Place({'o', 'l', 'd'}, "out.wav");
      const std::vector<std::string> before = FolderEntries(FFolder);
      // 20000 passes of a second: longer than any test waits.
      test_support::ChildProcess child(
          {ZELK_PROJECT1, "--render", output, "--loops", "20000", input});
      // Waits for data to be in the file instead of for a fixed time, so the signal arrives in the
      // middle of a render on slow and fast machines alike.
      ASSERT_TRUE(test_support::WaitUntil([&] { return writing(child.Pid()); }, 60s));
      child.Signal(s.signal);
      const int status = child.Wait();
      // A sanitizer reports a fault and ends in its own way, perhaps with an
      // exit status.
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      // Status 0 was ruled out above; the other signals must also be seen as the cause of death,
      // so a handler that cleans up has to pass the signal on.
      if (s.signal != SIGSEGV) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), s.signal);
      }
      EXPECT_EQ(FolderEntries(FFolder), before);
      if (existing) {
        EXPECT_EQ(ReadAll(output), (std::vector<uint8_t>{'o', 'l', 'd'}));
      }
    }
  }
}

TEST_F(RenderCommand, AnOutputNameOfTheLongestLengthWorks) {
  const std::string input = Place(test_support::makeOgg({.frames = 5000}), "in.ogg");
  // 254 bytes, one below the usual limit of 255, which leaves next to no room for a temporary name
  // derived from it.
  const std::string name = std::string(250, 'n') + ".wav";
  const ChildRun run = Project1("--render " + (FFolder / name).string() + " " + input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"in.ogg", name}));
}

// The same stream with the granule position of its last page at 2^62, as a
// damaged file has it.
std::vector<uint8_t> WithHugeLastGranule(std::vector<uint8_t> ogg) {
  const std::string text(ogg.begin(), ogg.end());
  // "OggS" opens each page of an Ogg stream, so its last occurrence is the start of the last page.
  const size_t last = text.rfind("OggS");
  // The granule position takes 8 bytes from offset 6 of the page header, lowest byte first. With
  // 0x40 in the highest byte and zeros elsewhere it reads 0x40 * 2^56 = 2^62.
  for (int b = 0; b < 8; ++b) ogg[last + 6 + static_cast<size_t>(b)] = b == 7 ? 0x40 : 0;
  // The page checksum covers the header too. Left as it was, it would no longer match, and the
  // page would be dropped as damaged instead of being read with its huge position.
  test_support::repairOggPageChecksums(ogg);
  return ogg;
}

TEST_F(RenderCommand, ARenderLongerThanAWavHoldsIsRefusedBeforeWriting) {
  const std::string good = Place(test_support::makeOgg({.frames = 5000}), "good.ogg");
  // A single link's audio is counted packet by packet; a chained file's
  // length is the links' claims.
  const test_support::FixtureOptions links[] = {{.frames = 5000}, {.frames = 5000}};
  const std::string damaged =
      Place(WithHugeLastGranule(test_support::makeChainedOgg(links)), "damaged.ogg");
  const std::string output = (FFolder / "out.wav").string();
  const struct {
    std::string arguments, says;
  } cases[] = {
      {"--fade 104573379102626.48 " + good,
       "Project1: cannot render " + good +
           ": --loops 2 with --fade 1.04573e+14 makes a render too long: a WAV file holds at most "
           "6.8 hours at 44100 Hz with 2 channels\n"},
      {"--loops 2000000000 " + good, ": --loops 2000000000 with --fade 0 makes a render too long"},
      {damaged,
       " frames (2.9e+10 hours), so its length is damaged or too long: a WAV file holds "
       "at most 6.8 hours at 44100 Hz with 2 channels\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ChildRun run = Project1("--render " + output + " " + c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"damaged.ogg", "good.ogg"}));
  }
}

// As the window's open refuses them, at once: a FIFO without a writer is not
// waited for, a device that never ends not read.
TEST_F(RenderCommand, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = (FFolder / "fifo.ogg").string();
  // Nobody opens this FIFO for writing, so a plain open for reading would wait without end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(FFolder / "folder.ogg");
  const std::string output = (FFolder / "out.wav").string();
  for (const std::string& input :
       {std::string("/dev/zero"), fifo, (FFolder / "folder.ogg").string()}) {
    SCOPED_TRACE(input);
    // Should the program wait or read on after all, timeout ends it after 60 seconds with a status
    // other than 1, and the test fails instead of hanging.
    const ChildRun run = Project1("--render " + output + " " + input, "timeout 60");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Project1: cannot render " + input + ": it is not a regular file\n");
    EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"fifo.ogg", "folder.ogg"}));
  }
}

TEST_F(RenderCommand, AStreamTheDecoderCannotSurviveIsNamedSo) {
  const std::string input =
      Place(test_support::withFlatResidueBooks(test_support::makeOgg({.frames = 5000}), 0, 0,
                                               test_support::FlatBook::EveryStage),
            "flat.ogg");
  const ChildRun run = Project1("--render " + (FFolder / "out.wav").string() + " " + input);
  // Status 1 comes from an orderly refusal; a crash inside the decoder would show another status
  // and no such message.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Project1: cannot render " + input +
                         ": its setup header is one the decoder library cannot decode safely\n");
  EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"flat.ogg"}));
}

// Nothing of the command line reaches the window library, which would need a
// display; each message names the real problem.
TEST_F(RenderCommand, NoArgumentNeedsADisplay) {
  Place(test_support::makeOgg({.frames = 5000}), "-x.ogg");
  // The folder change lets the rows use bare names, so "-x.ogg" reaches the parser with its
  // leading dash. The variables are removed for the program alone.
  const std::string inFolder = "cd " + FFolder.string() + " && " + kNoDisplay;
  // Refusals, help and version stand next to two real renders, with and without "--" before the
  // dashed name. Those two succeed in silence, so their expected first line is empty.
  const struct {
    std::string arguments;
    int status;
    std::string firstLine;  // of the error, or of the output for status 0
  } cases[] = {
      {"-h", 0, "Usage: Project1 [FILE]"},
      {"-v", 0, "Project1 " + std::string(ZELK_VERSION_TEXT)},
      {"--render o.wav --loops -1 -x.ogg", kBadUsageStatus,
       "Project1: --loops needs a whole number of at least 1, not '-1'"},
      {"--render o.wav --fade -3 -x.ogg", kBadUsageStatus,
       "Project1: --fade needs a number of seconds of at least 0, not '-3'"},
      {"--loops 3 -x.ogg", kBadUsageStatus,
       "Project1: --loops goes only with --render, as the usage shows"},
      {"--render o/ -x.ogg", 1,
       "Project1: cannot write o/: the name ends in '/', so it names a folder"},
      {"--render o.wav -- -x.ogg", 0, ""},
      {"--render o2.wav -x.ogg", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ChildRun run = Project1(c.arguments, inFolder);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Picks the stream by the expected status, not the actual one, and prints the error output
    // whenever the line differs.
    EXPECT_EQ(FirstLine(c.status == 0 ? run.out : run.err), c.firstLine) << run.err;
  }
  // Just the two successful rows have left a WAV; the refused ones, which name o.wav too, add
  // nothing.
  EXPECT_EQ(FolderEntries(FFolder), (std::vector<std::string>{"-x.ogg", "o.wav", "o2.wav"}));
}

// The commands without a window load no part of the window library, whose
// libraries take longer to load and relocate than a short command runs.
TEST_F(RenderCommand, ACommandWithoutAWindowLoadsNoWindowLibrary) {
  Place(test_support::makeOgg({.frames = 5000}), "in.ogg");
  const std::string inFolder = "cd " + FFolder.string() + " && LD_DEBUG=files";
  for (const std::string arguments :
       {"--render o.wav in.ogg", "--find-loop in.ogg", "--set-loop 0 100 in.ogg", "-h"}) {
    SCOPED_TRACE(arguments);
    const ChildRun run = Project1(arguments, inFolder);
    ASSERT_NE(run.err.find("file=libstdc++"), std::string::npos) << "the loader says what it loads";
    EXPECT_EQ(run.err.find("file=libQt6"), std::string::npos);
  }
}

// The help says what a stream of more channels becomes.
TEST_F(RenderCommand, MoreThanTwoChannelsRenderAsStereo) {
  const std::string input = Place(test_support::makeOgg({.channels = 3, .frames = 5000}), "in.ogg");
  const std::string output = (FFolder / "out.wav").string();
  const ChildRun run = Project1("--render " + output + " --loops 1 " + input);
  ASSERT_EQ(run.status, 0) << run.err;
  // Three channels come out as two. Without loop tags the loop is the whole stream, so one pass is
  // its 5000 frames.
  ExpectHeader(ReadAll(output), 2, 44100, 5000);
  EXPECT_NE(Project1("--help").out.find("more channels are mixed down to two"), std::string::npos);
}

}  // namespace
