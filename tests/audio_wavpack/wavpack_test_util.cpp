/*
 * Builds WavPack files for the tests in two ways and turns decoded audio back into floats to
 * compare with. Whole files come from command lines run through sh: sox synthesises a signal,
 * wavpack packs it, and wvunpack later writes the raw samples that are scaled here. Small streams
 * come straight from libwavpack, whose output blocks are gathered in memory. A failing tool or
 * library call in the builders and the raw reader is thrown as a runtime_error, so a test does not
 * go on with a bad fixture.
 */
#include "audio_wavpack/wavpack_test_util.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>


namespace orvane::test {

namespace fs = std::filesystem;

// The braces make the redirection cover the whole command, even one made of several parts.
int sh(const std::string& command) { return run("{ " + command + "; } >/dev/null 2>&1"); }

bool have_wavpack_tools() {
  return have_tool("sox") && have_tool("wavpack") && have_tool("wvunpack");
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The file name depends only on kind and channel count, such as 24-2ch.wv. A second call in the
// same folder with another length or other options therefore overwrites the first file.
fs::path make_wavpack(const fs::path& dir, const std::string& kind, int channels, double seconds,
                      const std::string& options) {
  const fs::path wv = dir / fmt::format("{}-{}ch.wv", kind, channels);
  // The remix folds the signal into one channel before it is spread out again, so the channels of
  // a file carry the same samples.
  const std::string synth =
      fmt::format("synth {} sine 440 sine 1234 remix - gain -0.5 channels {}", seconds, channels);
  const bool odd_width = kind == "12" || kind == "20";
  if (!odd_width) {
    const fs::path wav = dir / fmt::format("{}-{}ch.wav", kind, channels);
    const std::string enc = kind == "float" ? "-e floating-point -b 32" : "-e signed -b " + kind;
    // WAV stores 8-bit samples unsigned, unlike the wider integer formats.
    const std::string enc8 = kind == "8" ? "-e unsigned -b 8" : enc;
    if (sh(fmt::format("sox -V1 -n -r 48000 -c {} {} {} {}", channels, enc8, quoted(wav), synth)) !=
        0)
      throw std::runtime_error("sox failed for " + kind);
    if (sh(fmt::format("wavpack -q -y {} {} -o {}", options, quoted(wav), quoted(wv))) != 0)
      throw std::runtime_error("wavpack failed for " + kind);
    return wv;
  }
  // 12 and 20 bits: whole-byte raw samples with the low bits cleared.
  const int bits = std::stoi(kind);
  // Both 12 and 20 bits round up to whole bytes: 2 and 3.
  const int width = (bits + 7) / 8;
  const fs::path raw = dir / fmt::format("{}-{}ch.raw", kind, channels);
  if (sh(fmt::format("sox -V1 -n -r 48000 -c {} -e signed -b {} -t raw {} {}", channels,
                     width * 8, quoted(raw), synth)) != 0)
    throw std::runtime_error("sox failed for " + kind);
  Bytes b = read_bytes(raw);
  // For 12 bits in 16 and for 20 in 24 the shift is 4, giving the mask 0xF0. It is applied to the
  // first byte of each sample, the lowest one in the little-endian order that wavpack is told
  // below.
  const std::uint8_t mask = std::uint8_t(0xFF << (width * 8 - bits));
  for (std::size_t i = 0; i < b.size(); i += std::size_t(width)) b[i] &= mask;
  write_bytes(raw, b);
  if (sh(fmt::format("wavpack -q -y {} --raw-pcm=48000,{}s,{},le {} -o {}", options, bits,
                     channels, quoted(raw), quoted(wv))) != 0)
    throw std::runtime_error("wavpack failed for " + kind);
  return wv;
}

std::vector<float> wvunpack_raw(const fs::path& wv, int width, bool is_float) {
  const fs::path raw = wv.parent_path() / (wv.stem().string() + ".ref.raw");
  if (sh(fmt::format("wvunpack -q -y --raw {} -o {}", quoted(wv), quoted(raw))) != 0)
    throw std::runtime_error("wvunpack failed");
  const Bytes b = read_bytes(raw);
  std::vector<float> out;
  out.reserve(b.size() / std::size_t(width));
  // Full scale is half the container's range: a width of 2 gives 1/32768. The 64-bit shift leaves
  // room for 4-byte samples.
  const double scale = 1.0 / double(std::uint64_t(1) << (8 * width - 1));
  for (std::size_t i = 0; i + std::size_t(width) <= b.size(); i += std::size_t(width)) {
    // Float samples are copied as 4 bytes, so the width must be 4 for them.
    if (is_float) {
      float f;
      std::memcpy(&f, b.data() + i, 4);
      out.push_back(f);
      continue;
    }
    std::int64_t v = 0;
    if (width == 1) {
      v = std::int64_t(b[i]) - 128;  // 8-bit raw is unsigned
    } else {
      std::uint32_t u = 0;
      for (int k = 0; k < width; ++k) u |= std::uint32_t(b[i + std::size_t(k)]) << (8 * k);
      // Moving the sample to the top of 32 bits and back extends its sign. For 3 bytes the shift
      // is 8, and 0x800000 becomes -8388608, which scales to -1.0.
      const int shift = 32 - 8 * width;
      v = std::int32_t(u << shift) >> shift;
    }
    out.push_back(float(double(v) * scale));
  }
  return out;
}

}  // namespace orvane::test

#include <wavpack/wavpack.h>

namespace orvane::test {

namespace {
// The library hands over each finished block here, with id being the Bytes given at opening. A
// return of 0 would tell it that the write failed.
int collect(void* id, void* data, std::int32_t count) {
  auto* out = static_cast<Bytes*>(id);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + count);
  return 1;
}
}  // namespace

Bytes raw_wavpack(int channels, std::size_t frames, std::int64_t announced, const Bytes& wrapper) {
  Bytes out;
  WavpackContext* c = WavpackOpenFileOutput(collect, &out, nullptr);
  WavpackConfig config{};
  config.bits_per_sample = 16;
  config.bytes_per_sample = 2;
  config.num_channels = channels;
  config.sample_rate = 44100;
  // The masks name the speakers: 4 is front centre, 3 is front left and right.
  config.channel_mask = channels == 1 ? 4 : 3;
  bool ok = WavpackSetConfiguration64(c, &config, announced, nullptr);
  if (ok && !wrapper.empty())
    ok = WavpackAddWrapper(c, const_cast<std::uint8_t*>(wrapper.data()),
                           std::uint32_t(wrapper.size()));
  ok = ok && WavpackPackInit(c);
  std::vector<std::int32_t> samples(frames * std::size_t(channels));
  // The ramp runs over interleaved values from -1000 to 999 and then repeats, so neighbouring
  // channels differ by one step.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int32_t(i % 2000) - 1000;
  ok = ok && WavpackPackSamples(c, samples.data(), std::uint32_t(frames));
  ok = ok && WavpackFlushSamples(c);
  // After a refusal the remaining packing steps are skipped through ok, but the context is still
  // closed before the throw, so it does not leak.
  WavpackCloseFile(c);
  if (!ok) throw std::runtime_error("libwavpack refused the test stream");
  return out;
}

}  // namespace orvane::test
