// The played samples of WAV, AIFF, FLAC and WavPack files come from our own
// codecs, block by block from wherever playback stands: the same numbers the
// whole-file decode gives, also for layouts the general decoder misreads, and
// also after a seek. A layout our codecs do not read is still played.
#include "playback/decoder_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/decode_any.h"
#include "playback/playback_error.h"
#include "playback_fixtures.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::playback {
namespace {

using test::Bytes;
using test::put_be16;
using test::put_be32;
using test::TempDir;

// Everything the source gives from where it stands, interleaved.
std::vector<float> read_rest(SampleSource& s) {
  std::vector<float> all, block(1000 * s.channels());
  for (;;) {
    const std::size_t n = s.read(block.data(), 1000);
    if (n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + std::ptrdiff_t(n * s.channels()));
  }
  return all;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& planar, std::size_t from = 0) {
  std::vector<float> out;
  for (std::size_t f = from; f < planar[0].size(); ++f)
    for (const auto& ch : planar) out.push_back(ch[f]);
  return out;
}

// Bitwise, so a NaN never passes for a sample.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}


// A stereo extensible WAV of 24 valid bits in 32-bit containers, samples
// k << 8 for k = ±(1 .. 3000): the general decoder takes this layout for
// floats.
Bytes extensible_24_in_32(std::vector<float>& expected) {
  Bytes fmt = test::fmt_extensible(1, 2, 48000, 32);
  fmt[18] = 24;  // valid bits per sample
  fmt[19] = 0;
  Bytes data;
  for (std::int32_t k = 1; k <= 3000; ++k)
    for (const std::int32_t v : {k << 8, -(k << 8)}) {
      test::put_le32(data, std::uint32_t(v));
      expected.push_back(float(v) / 2147483648.0f);
    }
  return test::riff_wave({{"fmt ", fmt}, {"data", data}});
}

// A mono 16-bit AIFF whose sound starts 8 bytes into the SSND chunk (the
// gap holds bytes that would be heard as sound if the offset were ignored).
Bytes aiff_with_offset(std::vector<float>& expected) {
  const std::uint32_t frames = 2000;
  Bytes comm;
  put_be16(comm, 1);
  put_be32(comm, frames);
  put_be16(comm, 16);
  const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
  comm.insert(comm.end(), rate, rate + 10);
  Bytes ssnd;
  put_be32(ssnd, 8);
  put_be32(ssnd, 0);
  for (int i = 0; i < 8; ++i) ssnd.push_back(0x7F);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = std::int16_t(int(i) * 16 - 16000);
    put_be16(ssnd, std::uint16_t(v));
    expected.push_back(float(v) / 32768.0f);
  }
  Bytes b = test::bytes_of("FORM");
  put_be32(b, 0);
  for (const char c : std::string("AIFF")) b.push_back(std::uint8_t(c));
  for (const auto& [id, body] : {std::pair{std::string("COMM"), comm}, std::pair{std::string("SSND"), ssnd}}) {
    b.insert(b.end(), id.begin(), id.end());
    put_be32(b, std::uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
  }
  const auto size = std::uint32_t(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
  return b;
}

TEST(DecoderSource, LayoutsTheGeneralDecoderMisreadAreReadByOurCodecs) {
  TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<float> expected;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  std::vector<Case> cases(2);
  cases[0] = {"wide.wav", {}, {}, 2, 48000};
  cases[0].bytes = extensible_24_in_32(cases[0].expected);
  cases[1] = {"gap.aif", {}, {}, 1, 44100};
  cases[1].bytes = aiff_with_offset(cases[1].expected);
  for (const Case& c : cases) {
    const auto path = (dir / c.name).string();
    test::write_bytes(path, c.bytes);
    auto source = open_decoder_source(path);
    EXPECT_EQ(source->channels(), c.channels) << c.name;
    EXPECT_EQ(source->sample_rate(), c.rate) << c.name;
    ASSERT_TRUE(source->total_seconds()) << c.name;
    EXPECT_DOUBLE_EQ(*source->total_seconds(), double(c.expected.size() / c.channels) / c.rate) << c.name;
    EXPECT_TRUE(same_bits(read_rest(*source), c.expected)) << c.name;
    // Again from a point part-way: frame 1000.
    source->seek(1000.0 / c.rate);
    const std::vector<float> tail(c.expected.begin() + 1000 * c.channels, c.expected.end());
    EXPECT_TRUE(same_bits(read_rest(*source), tail)) << c.name << " after a seek";
  }
}

TEST(DecoderSource, EveryCodecPlaysWhatItDecodesFromAnyPoint) {
  TempDir dir;
  const auto buffer = test::tone(3.0, 44100, 2);
  for (const char* name : {"tone.wav", "tone.aif", "tone.flac", "tone.wv"}) {
    const auto path = test::write_audio(dir / name, buffer).string();
    const auto whole = audio::decode_any_file(path);
    auto source = open_decoder_source(path);
    EXPECT_EQ(source->channels(), 2) << name;
    EXPECT_EQ(source->sample_rate(), 44100u) << name;
    EXPECT_TRUE(same_bits(read_rest(*source), interleave(whole.samples))) << name;
    for (const std::size_t frame : {std::size_t(0), std::size_t(70001), std::size_t(4096 * 3), std::size_t(132299)}) {
      source->seek(double(frame) / 44100.0 + 1e-9);
      EXPECT_TRUE(same_bits(read_rest(*source), interleave(whole.samples, frame))) << name << " from " << frame;
    }
    source->seek(10.0);  // past the end: nothing more
    EXPECT_TRUE(read_rest(*source).empty()) << name;
  }
}

TEST(DecoderSource, ALayoutOurCodecsDoNotReadGoesToTheGeneralDecoder) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto path = (dir / "law.wav").string();
  ASSERT_EQ(test::run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -c:a pcm_mulaw '" +
                      path + "'"),
            0);
  auto source = open_decoder_source(path);
  EXPECT_EQ(source->sample_rate(), 8000u);
  const auto samples = read_rest(*source);
  EXPECT_NEAR(double(samples.size()), 8000.0, 1200.0);
}

TEST(DecoderSource, AnAdpcmWavResumesExactlyAtTheSeekTarget) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (const char* codec : {"adpcm_ms", "adpcm_ima_wav"}) {
    const auto path = (dir / (std::string(codec) + ".wav")).string();
    ASSERT_EQ(test::run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar 48000 -ac 1 -c:a " +
                        std::string(codec) + " '" + path + "'"),
              0);
    const auto whole = read_rest(*open_decoder_source(path));
    ASSERT_GT(whole.size(), 40'000u) << codec;
    // 0.3 s is frame 14,400; the others fall on and beside block starts.
    for (const std::uint64_t frame : {std::uint64_t(14'400), std::uint64_t(0), std::uint64_t(1),
                                      std::uint64_t(2'036), std::uint64_t(2'037), std::uint64_t(40'000)}) {
      auto source = open_decoder_source(path);
      source->seek(double(frame) / 48000.0 + 1e-9);
      const std::vector<float> tail(whole.begin() + std::ptrdiff_t(frame), whole.end());
      EXPECT_TRUE(same_bits(read_rest(*source), tail)) << codec << " from frame " << frame;
    }
    // A second seek on the same source, backwards, is as exact.
    auto source = open_decoder_source(path);
    source->seek(0.5);
    read_rest(*source);
    source->seek(0.3);
    EXPECT_TRUE(same_bits(read_rest(*source), std::vector<float>(whole.begin() + 14'400, whole.end()))) << codec;
    source->seek(5.0);  // past the end: nothing more
    EXPECT_TRUE(read_rest(*source).empty()) << codec;
  }
}

TEST(DecoderSource, DamageAndMissingFilesAreClearErrors) {
  TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error_start;
  };
  std::vector<Case> cases = {
      {"missing.wav", {}, "Failed to open file: "},
      {"noise.wv", Bytes(200, 0x55), "Failed to decode audio: "},
      {"noise.flac", Bytes(200, 0x55), "Failed to decode audio: "},
  };
  for (const Case& c : cases) {
    const auto path = (dir / c.name).string();
    if (!c.bytes.empty()) test::write_bytes(path, c.bytes);
    try {
      open_decoder_source(path);
      ADD_FAILURE() << c.name << " opened";
    } catch (const PlaybackError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << c.name << ": " << e.what();
    }
  }
  // A FLAC file cut short plays up to the damage, then ends.
  const auto buffer = test::tone(2.0, 44100, 1);
  const auto flac = test::write_audio(dir / "cut.flac", buffer);
  std::filesystem::resize_file(flac, std::filesystem::file_size(flac) * 2 / 3);
  auto source = open_decoder_source(flac.string());
  const auto got = read_rest(*source);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), buffer.samples[0].size());
}

}  // namespace
}  // namespace orvane::playback
