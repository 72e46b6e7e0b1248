/*
 * Checks the pure functions that fill DirectSound's format and buffer description records, with no
 * device involved. Expected values are written out as numbers, so a change in rounding order, flag
 * bits or record size shows up directly. Formats are compared field by field through one helper,
 * which also requires PCM and a zero extra size.
 */
#include <gtest/gtest.h>

#include "engine/buffer_records.h"
#include "platform/rtl/exceptions.h"

namespace {

void ExpectFormat(const WAVEFORMATEX& f, WORD channels, DWORD rate, DWORD bytesPerSecond,
                  WORD blockAlign, WORD bits) {
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, channels);
  EXPECT_EQ(f.nSamplesPerSec, rate);
  EXPECT_EQ(f.nAvgBytesPerSec, bytesPerSecond);
  EXPECT_EQ(f.nBlockAlign, blockAlign);
  EXPECT_EQ(f.wBitsPerSample, bits);
  EXPECT_EQ(f.cbSize, 0);
}

TEST(BufferRecordsTest, PrimaryFormatOfThePlayer) {
  ExpectFormat(zelk::PrimaryFormat(44100, 16, true), 2, 44100, 176400, 4, 16);
  ExpectFormat(zelk::PrimaryFormat(22050, 8, false), 1, 22050, 22050, 1, 8);
}

TEST(BufferRecordsTest, BlockAlignmentDividesFirstForThePrimaryAndMultipliesFirstForWaves) {
  // With 12 bits in stereo the order of steps shows: the primary gives 12 / 8 = 1, times 2 = 2
  // bytes, while the wave gives 12 * 2 = 24, over 8 = 3 bytes.
  ExpectFormat(zelk::PrimaryFormat(8000, 12, true), 2, 8000, 16000, 2, 12);
  ExpectFormat(zelk::WaveFormat(8000, 12, true), 2, 8000, 24000, 3, 12);
  ExpectFormat(zelk::WaveFormat(44100, 16, true), 2, 44100, 176400, 4, 16);
}

TEST(BufferRecordsTest, FormatsOutOfRangeOrOverflowingRaise) {
  EXPECT_THROW(zelk::PrimaryFormat(44100, 65536, true), rtl::ERangeError);
  EXPECT_THROW(zelk::PrimaryFormat(44100, -8, true), rtl::ERangeError);
  EXPECT_THROW(zelk::PrimaryFormat(-1, 16, true), rtl::ERangeError);
  // The byte rate must fit a signed 32-bit number: 0x20000000 * 4 is 0x80000000, one too many,
  // while 0x1FFFFFFF * 4 is 0x7FFFFFFC and passes.
  EXPECT_THROW(zelk::PrimaryFormat(0x20000000, 16, true), rtl::EIntOverflow);
  EXPECT_NO_THROW(zelk::PrimaryFormat(0x1FFFFFFF, 16, true));
  EXPECT_THROW(zelk::WaveFormat(44100, 65536, false), rtl::ERangeError);
  EXPECT_THROW(zelk::WaveFormat(0x80000000u, 8, false), rtl::EIntOverflow);
  EXPECT_THROW(zelk::WaveFormat(600000000, 16, true), rtl::EIntOverflow);
  EXPECT_NO_THROW(zelk::WaveFormat(0x7FFFFFFF, 8, false));
}

TEST(BufferRecordsTest, WaveBufferFlags) {
  struct Case {
    bool streaming, is3D, sticky;
    DWORD flags;
  };
  // Sticky adds 0x4000, 3D replaces 0x40 by 0x10, and a streaming buffer has 0x100 where a static
  // one has 0x2.
  const Case cases[] = {
      {true, false, true, 0x41E0},  // the player's buffer
      {true, false, false, 0x1E0}, {false, false, false, 0xE2}, {false, false, true, 0x40E2},
      {true, true, false, 0x1B0},  {false, true, false, 0xB2},  {true, true, true, 0x41B0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelk::WaveBufferFlags(c.streaming, c.is3D, c.sticky), c.flags)
        << c.streaming << c.is3D << c.sticky;
  }
}

TEST(BufferRecordsTest, DescriptionsHaveTheShortForm) {
  WAVEFORMATEX format = zelk::WaveFormat(44100, 16, true);
  const DSBUFFERDESC wave = zelk::WaveBufferDesc(0x41E0, 176400, &format);
  EXPECT_EQ(wave.dwSize, 20u);
  EXPECT_EQ(wave.dwFlags, 0x41E0u);
  EXPECT_EQ(wave.dwBufferBytes, 176400u);
  EXPECT_EQ(wave.dwReserved, 0u);
  // The record keeps the caller's pointer, so the format must live as long as the description is
  // used.
  EXPECT_EQ(wave.lpwfxFormat, &format);

  for (bool use3D : {false, true}) {
    const DSBUFFERDESC primary = zelk::PrimaryBufferDesc(use3D);
    EXPECT_EQ(primary.dwSize, 20u);
    EXPECT_EQ(primary.dwFlags, use3D ? 0x11u : 0x1u);
    // DirectSound wants neither a size nor a format when a primary buffer is created; its format
    // is set afterwards.
    EXPECT_EQ(primary.dwBufferBytes, 0u);
    EXPECT_EQ(primary.lpwfxFormat, nullptr);
  }
}

}  // namespace
