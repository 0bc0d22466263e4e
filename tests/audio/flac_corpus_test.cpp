// The FLAC decoder test files of the shared corpus, read in place: every
// subset file decodes to the MD5 signature in its STREAMINFO (computed here
// from our samples), uncommon files decode or are refused with a clear error,
// and faulty files never crash, hang or read out of bounds (the sanitizers
// of the test build watch every read).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/io/file_io.h"

using namespace orvane::audio;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> corpus_files(const std::string& group) {
  std::vector<fs::path> out;
  const fs::path dir = fs::path(ORV_CORPUS_DIR) / "flac-test-files" / group;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".flac") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The MD5 the FLAC format defines: samples interleaved, little-endian, in
// whole bytes of the stream's bit depth.
std::array<std::uint8_t, 16> md5_of(const AudioBuffer& b, unsigned bits) {
  const double scale = double(std::uint64_t(1) << (bits - 1));
  const std::size_t w = (bits + 7) / 8;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(b.frames() * b.samples.size() * w);
  for (std::size_t f = 0; f < b.frames(); ++f)
    for (const auto& ch : b.samples) {
      const auto v = std::int64_t(std::llround(double(ch[f]) * scale));
      for (std::size_t k = 0; k < w; ++k)
        bytes.push_back(std::uint8_t(std::uint64_t(v) >> (8 * k)));
    }
  std::array<std::uint8_t, 16> md{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_md5(), nullptr);
  return md;
}

struct Streaminfo {
  unsigned bits = 0;
  std::array<std::uint8_t, 16> md5{};
};

Streaminfo streaminfo_of(const std::vector<std::uint8_t>& file) {
  Streaminfo s;
  if (file.size() < 42) return s;
  const std::uint8_t* si = file.data() + 8;
  s.bits = (((si[12] & 0x01) << 4) | (si[13] >> 4)) + 1;
  std::copy(si + 18, si + 34, s.md5.begin());
  return s;
}

// Every reader of the codec over one file: a value or a clear error.
void read_every_way(const FlacCodec& flac, const fs::path& p) {
  for (const auto& f : std::initializer_list<std::function<void()>>{
           [&] { flac.info(p.string()); }, [&] { flac.read_metadata(p.string()); },
           [&] { flac.read_metadata_from_bytes(read_file_bytes(p.string())); }}) {
    try {
      f();
    } catch (const AudioError& e) {
      EXPECT_FALSE(std::string(e.what()).empty()) << p;
    }
  }
}

TEST(FlacCorpus, SubsetFilesDecodeToTheirMd5) {
  auto files = corpus_files("subset");
  if (files.empty()) GTEST_SKIP() << "no FLAC corpus at " << ORV_CORPUS_DIR;
  FlacCodec flac;
  for (const auto& p : files) {
    SCOPED_TRACE(p.filename().string());
    const auto bytes = read_file_bytes(p.string());
    const Streaminfo si = streaminfo_of(bytes);
    AudioBuffer b;
    ASSERT_NO_THROW(b = flac.decode(bytes));
    EXPECT_EQ(b.sample_format, flac_sample_format(si.bits));
    EXPECT_EQ(b.samples.size(), b.channels);
    if (si.md5 != std::array<std::uint8_t, 16>{}) {
      EXPECT_EQ(md5_of(b, si.bits), si.md5);
    }
    const auto d = flac.info(p.string());
    EXPECT_EQ(d.channels, b.channels);
    EXPECT_EQ(d.sample_rate, b.sample_rate);
    read_every_way(flac, p);
  }
}

TEST(FlacCorpus, UncommonFilesDecodeOrAreRefusedClearly) {
  auto files = corpus_files("uncommon");
  if (files.empty()) GTEST_SKIP() << "no FLAC corpus";
  FlacCodec flac;
  int decoded = 0;
  for (const auto& p : files) {
    SCOPED_TRACE(p.filename().string());
    const auto bytes = read_file_bytes(p.string());
    try {
      AudioBuffer b = flac.decode(bytes);
      const Streaminfo si = streaminfo_of(bytes);
      // Beyond 24 bits floats no longer hold every sample exactly; libFLAC
      // has checked the signature itself.
      if (si.bits <= 24) {
        EXPECT_EQ(md5_of(b, si.bits), si.md5);
      }
      ++decoded;
    } catch (const AudioError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    read_every_way(flac, p);
  }
  EXPECT_GE(decoded, 3);  // 32 bits, 15 bits, 65535-sample blocks, order-15 partitions
}

TEST(FlacCorpus, FaultyFilesNeverCrash) {
  auto files = corpus_files("faulty");
  if (files.empty()) GTEST_SKIP() << "no FLAC corpus";
  FlacCodec flac;
  for (const auto& p : files) {
    SCOPED_TRACE(p.filename().string());
    try {
      AudioBuffer b = flac.decode_file(p.string());
      for (const auto& ch : b.samples) ASSERT_EQ(ch.size(), b.frames());
    } catch (const AudioError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    read_every_way(flac, p);
  }
}

}  // namespace
