// WavPack decoding: files made by sox and wavpack decode to the samples
// wvunpack gives, at the sample format that keeps every bit; details without
// decoding; damaged, truncated and foreign data give clear errors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/wavpack/wavpack_codec.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio_wavpack/wavpack_test_util.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

class WavPackDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_wavpack_tools()) GTEST_SKIP() << "sox, wavpack and wvunpack are needed";
  }
  TempDir dir;
  WavPackCodec codec;
};

struct Case {
  std::string kind;
  int channels;
  int width;  // bytes per sample as wvunpack --raw writes them
  SampleFormat format;
  std::string options;
};

TEST_F(WavPackDecode, EqualsTheReferenceUnpackerForEveryWidth) {
  const Case cases[] = {
      {"8", 1, 1, SampleFormat::Int8, ""},
      {"12", 2, 2, SampleFormat::Int16, ""},
      {"16", 2, 2, SampleFormat::Int16, "-f"},
      {"20", 2, 3, SampleFormat::Int24, ""},
      {"24", 2, 3, SampleFormat::Int24, "-hh"},
      {"24", 6, 3, SampleFormat::Int24, "-x1"},
      {"32", 2, 4, SampleFormat::Int32, ""},
      {"float", 2, 4, SampleFormat::Float32, "-h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bits, {} channels", c.kind, c.channels));
    const fs::path wv = make_wavpack(dir.path(), c.kind, c.channels, 0.3, c.options);
    const std::vector<float> ref = wvunpack_raw(wv, c.width, c.kind == "float");
    const AudioBuffer buf = codec.decode_file(wv.string());
    ASSERT_EQ(buf.channels, c.channels);
    ASSERT_EQ(buf.samples.size(), std::size_t(c.channels));
    EXPECT_EQ(buf.sample_rate, 48000u);
    EXPECT_EQ(buf.sample_format, c.format);
    ASSERT_EQ(buf.frames() * std::size_t(c.channels), ref.size());
    std::size_t mismatches = 0;
    float peak = 0;
    for (std::size_t f = 0; f < buf.frames(); ++f)
      for (int ch = 0; ch < c.channels; ++ch) {
        const float v = buf.samples[std::size_t(ch)][f];
        if (v != ref[f * std::size_t(c.channels) + std::size_t(ch)]) ++mismatches;
        peak = std::max(peak, std::abs(v));
      }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(peak, 0.5f);  // scaled by the container width, not overflowing
    EXPECT_LE(peak, 1.0f);

    // The same from bytes in memory, and in slices of 1000 frames decoded
    // side by side by readers that seek (most slices start inside a block).
    const Bytes bytes = read_bytes(wv);
    EXPECT_EQ(codec.decode(bytes).samples, buf.samples);
    EXPECT_EQ(unpack_wavpack(WavPackInput::open_bytes(bytes), 1000).samples, buf.samples);
  }
}

// Damage in any slice of a stream decoded in slices fails the decode.
TEST_F(WavPackDecode, SlicedDecodingFailsOnDamageInAnySlice) {
  const Bytes good = read_bytes(make_wavpack(dir.path(), "24", 2, 4.0, "-h"));
  for (const double at : {0.3, 0.6, 0.9}) {
    SCOPED_TRACE(at);
    const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(double(good.size()) * at));
    EXPECT_NE(error_of([&] { unpack_wavpack(WavPackInput::open_bytes(cut), 7001); })
                  .find("WavPack data ends early"),
              std::string::npos);
    Bytes flipped = good;
    flipped[std::size_t(double(good.size()) * at)] ^= 0x5A;
    const std::string e =
        error_of([&] { unpack_wavpack(WavPackInput::open_bytes(flipped), 7001); });
    EXPECT_TRUE(e.find("failed their checksum") != std::string::npos ||
                e.find("ends early") != std::string::npos)
        << e;
  }
}

TEST_F(WavPackDecode, DetailsComeWithoutDecoding) {
  const fs::path wv = make_wavpack(dir.path(), "20", 2, 1.5);
  const AudioDetails d = codec.info(wv.string());
  EXPECT_EQ(d.duration, "00:01.500");
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bits_per_sample, 20);
  EXPECT_EQ(d.description, "");
  EXPECT_EQ(d.origination_date, "");
}

TEST_F(WavPackDecode, RegistryAndDecodeEntryServeWavPack) {
  const fs::path wv = make_wavpack(dir.path(), "16", 2, 0.2);
  const fs::path upper = dir / "LOUD.WV";
  fs::copy_file(wv, upper);
  EXPECT_EQ(codec_for_path(upper)->name(), "WAVPACK");
  auto [rate, channels] = decode_audio_file(upper);
  EXPECT_EQ(rate, 48000u);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].size(), 9600u);
}

TEST_F(WavPackDecode, DamagedDataIsAnErrorNeverShortAudio) {
  const fs::path wv = make_wavpack(dir.path(), "24", 2, 2.0);
  const Bytes good = read_bytes(wv);

  // Cut in the middle: the stream ends before its announced length.
  Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  EXPECT_NE(error_of([&] { codec.decode(cut); }).find("WavPack data ends early"),
            std::string::npos);
  write_bytes(dir / "cut.wv", cut);
  EXPECT_NE(error_of([&] { decode_audio_file(dir / "cut.wv"); }).find("ends early"),
            std::string::npos);

  // A flipped byte inside the audio of a block: its checksum fails.
  Bytes flipped = good;
  flipped[good.size() / 3] ^= 0x5A;
  const std::string e = error_of([&] { codec.decode(flipped); });
  EXPECT_TRUE(e.find("failed their checksum") != std::string::npos ||
              e.find("ends early") != std::string::npos)
      << e;
}

TEST_F(WavPackDecode, ForeignAndTinyInputsAreRefusedClearly) {
  EXPECT_EQ(error_of([&] { codec.decode(Bytes{'w', 'v'}); }),
            "File too small to be a valid WavPack file");
  EXPECT_EQ(error_of([&] { codec.decode(Bytes{'R', 'I', 'F', 'F', 0, 0}); }),
            "Invalid WavPack file: Missing 'wvpk' signature");
  Bytes junk(4096, 0x41);
  std::memcpy(junk.data(), "wvpk", 4);
  EXPECT_NE(error_of([&] { codec.decode(junk); }).find("Failed to open WavPack file: "),
            std::string::npos);
  EXPECT_NE(error_of([&] { codec.read_metadata_from_bytes(Bytes(100, 7)); })
                .find("Failed to open WavPack file: "),
            std::string::npos);
  EXPECT_NE(error_of([&] { codec.decode_file((dir / "missing.wv").string()); })
                .find("Failed to open WavPack file: "),
            std::string::npos);
  EXPECT_EQ(error_of([&] { codec.info(std::string("a\0b.wv", 6)); }),
            "Invalid filename: nul byte found in provided data at position: 1");
}

// Block headers that announce 2^39 frames over a few hundred: nothing near
// that size may be allocated, and the decode is an error. A streamed file
// (no total announced) decodes whole.
TEST_F(WavPackDecode, AnnouncedLengthDoesNotDriveAllocation) {
  const Bytes huge = raw_wavpack(2, 700, std::int64_t(1) << 39, {});
  const std::string e = error_of([&] { codec.decode(huge); });
  EXPECT_NE(e.find("ends early: 700 of 549755813888"), std::string::npos) << e;

  const Bytes streamed = raw_wavpack(1, 5000, -1, {});
  const AudioBuffer b = codec.decode(streamed);
  ASSERT_EQ(b.samples.size(), 1u);
  EXPECT_EQ(b.samples[0].size(), 5000u);
  EXPECT_EQ(b.samples[0][1], -999.0f / 32768.0f);
  write_bytes(dir / "streamed.wv", streamed);
  EXPECT_EQ(codec.info((dir / "streamed.wv").string()).channels, 1);
}

}  // namespace
