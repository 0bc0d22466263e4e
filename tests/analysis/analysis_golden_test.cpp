// Pinned results of the per-file analysis. Fingerprints, checksums, level
// outlines and dual-mono verdicts are saved in users' stores and compared
// with results computed later, so every change to how they are computed
// must give them bit for bit. Synthesised files at the common rates and
// channel counts (long enough for every stage, one of them long enough to be
// analysed beside its decode) are analysed and their results hashed; the
// digests were recorded from the plain single-threaded implementation.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/file_analysis.h"
#include "analysis/sinc_resampler.h"
#include "audio/codecs/codec_registry.h"
#include "support/temp_dir.h"

namespace orvane::analysis {
namespace {

using audio::AudioBuffer;
using audio::SampleFormat;

// A chirp per channel, noise from a fixed generator, a quiet stretch and a
// silent one; channel 1 repeats channel 0 when `dual` is set. Samples are
// exact in the given format.
AudioBuffer sound(std::uint32_t rate, std::size_t channels, double seconds, SampleFormat format, bool dual = false) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels = static_cast<std::uint16_t>(channels);
  b.sample_format = format;
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  const double scale = format == SampleFormat::Int16 ? 32768.0 : 8388608.0;
  b.samples.assign(channels, std::vector<float>(n));
  std::uint32_t state = 12345;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::size_t source = dual && c == 1 ? 0 : c;
    if (source != c) {
      b.samples[c] = b.samples[source];
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double f0 = 200.0 + 150.0 * static_cast<double>(c);
      const double phase = 2 * std::numbers::pi * (f0 * t + 90.0 * t * t);
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
      double v = 0.4 * std::sin(phase) + noise;
      const double at = t / seconds;
      if (at > 0.55 && at < 0.65) v *= 0.001;
      if (at > 0.8 && at < 0.85) v = 0.0;
      // + 0.0: a file holds no negative zero.
      const double q = std::clamp(std::round(v * scale), -scale, scale - 1.0) + 0.0;
      b.samples[c][i] = static_cast<float>(q / scale);
    }
  }
  return b;
}

template <class T>
void add(XXH3_state_t* s, const std::vector<T>& v) {
  const std::uint64_t n = v.size();
  XXH3_64bits_update(s, &n, sizeof n);
  if (!v.empty()) XXH3_64bits_update(s, v.data(), v.size() * sizeof(T));
}

std::string digest(const FileAudio& a) {
  XXH3_state_t* s = XXH3_createState();
  XXH3_64bits_reset(s);
  add(s, a.fingerprint.subs);
  add(s, a.fingerprint.loud_words);
  XXH3_64bits_update(s, &a.fingerprint.loud_bits, sizeof a.fingerprint.loud_bits);
  XXH3_64bits_update(s, &a.fingerprint.weak.per_frame, sizeof a.fingerprint.weak.per_frame);
  add(s, a.fingerprint.weak.bytes);
  XXH3_64bits_update(s, &a.audio_hash.high, sizeof a.audio_hash.high);
  XXH3_64bits_update(s, &a.audio_hash.low, sizeof a.audio_hash.low);
  add(s, encode_level_outline(a.summary));
  XXH3_64bits_update(s, &a.dual_mono, 1);
  const std::uint64_t h = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  return fmt::format("{:016x}", h);
}

std::string digest(const std::vector<float>& v) {
  return fmt::format("{:016x}", XXH3_64bits(v.data(), v.size() * sizeof(float)));
}

TEST(AnalysisGolden, FilesGiveTheirRecordedResults) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t channels;
    double seconds;
    SampleFormat format;
    bool dual;
    const char* expected;
  };
  const Case cases[] = {
      {"low.wav", 4'000, 1, 4.0, SampleFormat::Int16, false, "5e30a6c5454c9d57"},
      {"phone.wav", 8'000, 1, 3.0, SampleFormat::Int16, false, "cd7a29c23b384d47"},
      {"half.flac", 22'050, 2, 3.0, SampleFormat::Int16, false, "25de0c811d41326d"},
      {"cd.flac", 44'100, 1, 4.0, SampleFormat::Int16, false, "ab55d3793441ddee"},
      {"stereo.wav", 48'000, 2, 5.0, SampleFormat::Int24, false, "414b15be7fa3417e"},
      {"dual.wav", 48'000, 2, 3.0, SampleFormat::Int24, true, "d3c264b5a9bb8895"},
      {"surround.aiff", 48'000, 6, 2.0, SampleFormat::Int16, false, "8f1319db916d724a"},
      {"hires.flac", 96'000, 2, 12.0, SampleFormat::Int24, false, "f0abd8f2cc860e43"},
      {"ultra.wav", 192'000, 3, 2.0, SampleFormat::Int24, false, "0dc7022e91bc68cf"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const AudioBuffer b = sound(c.rate, c.channels, c.seconds, c.format, c.dual);
    const fs::path p = dir / c.name;
    audio::codec_for_path(p)->encode_to_file(&b, p.string());
    std::atomic<bool> cancel{false};
    auto out = fingerprint_file(p, cancel);
    ASSERT_TRUE(std::holds_alternative<FileAudio>(out)) << c.name;
    const auto& audio = std::get<FileAudio>(out);
    EXPECT_EQ(digest(audio), c.expected) << c.name;
    // The whole-buffer analysis gives the same results.
    EXPECT_EQ(digest(analyse_audio(b.sample_rate, b.samples)), c.expected) << c.name << " whole";
  }
}

TEST(AnalysisGolden, ResamplerGivesItsRecordedOutput) {
  struct Case {
    std::uint32_t rate;
    const char* expected;
  };
  const Case cases[] = {
      {4'000, "4da086df26082f1f"},  {8'000, "21441f659281b703"},  {22'050, "2439b6ba5922b920"},
      {44'100, "a61d8ee8eb8c9a52"}, {48'000, "d3c67ad759439c78"}, {88'200, "67a43a0443991e61"},
      {96'000, "f6cc6b61f13079a2"}, {192'000, "95e362a6f55e6007"},
  };
  for (const Case& c : cases) {
    const AudioBuffer b = sound(c.rate, 1, 1.5, SampleFormat::Int24);
    SincResampler r(c.rate, 5512);
    std::vector<float> out;
    const std::span<const float> in(b.samples[0]);
    for (std::size_t at = 0; at < in.size(); at += 1000)
      r.push(in.subspan(at, std::min<std::size_t>(1000, in.size() - at)), out);
    r.finish(out);
    EXPECT_EQ(digest(out), c.expected) << c.rate;
  }
}

}  // namespace
}  // namespace orvane::analysis
