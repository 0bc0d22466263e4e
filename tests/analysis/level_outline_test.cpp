// Level outline: level and band bytes, blocks, bands, the stored blob and its
// older versions, and the silent-gap, downsample and bandwidth answers read
// from it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/level_outline.h"

namespace orvane::analysis {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes deflate_raw(const Bytes& in) {
  z_stream zs{};
  // Negative window bits give a raw stream without header or checksum, the form that follows the
  // fixed fields in the hand-built older blobs below.
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
template <class T>
void put(Bytes& b, T v) {
  // The argument's type sets the width: -3.0f adds four bytes and 1.5 adds eight. The bytes keep
  // the order they have in memory, so callers must pass exactly the type the layout needs.
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  b.insert(b.end(), raw, raw + sizeof(T));
}
std::uint8_t byte_of_db(float db) { return static_cast<std::uint8_t>(std::lround(2 * (db + 127.5f))); }

AudioSummary summary_of(std::uint32_t rate, std::size_t channels, const std::vector<float>& interleaved) {
  LevelsAnalyser a(rate);
  a.feed(channels, interleaved);
  // summarise is called on an rvalue, so the analyser is finished with after this and takes no
  // more samples.
  return std::move(a).summarise();
}

TEST(LevelOutline, LevelBytes) {
  struct Case {
    float peak;
    std::uint8_t byte;
  };
  // Half of full scale is -6.02 dB, and 2 * (-6.02 + 127.5) rounds to 243. Peaks above 1.0 stay at
  // 255, and 1e-7, at -140 dB, falls below the scale and gives 0.
  for (const Case c : {Case{1.0f, 255}, Case{2.0f, 255}, Case{0.5f, 243}, Case{1e-7f, 0}, Case{0.0f, 0},
                       Case{std::pow(10.0f, -127.0f / 20.0f), 1}})
    EXPECT_EQ(level_byte(c.peak), c.byte) << c.peak;
  // Band bytes use whole decibels with 200 standing for 0 dB: 200 - 3.4 rounds to 197. Values past
  // either end are clamped, so 70 dB gives 255 and minus infinity gives 0.
  EXPECT_EQ(band_byte(-3.4f), 197);
  EXPECT_EQ(band_byte(-250.0f), 0);
  EXPECT_EQ(band_byte(70.0f), 255);
  EXPECT_EQ(band_byte(-INFINITY), 0);
}

TEST(LevelOutline, BlocksOfOneTenthOfASecond) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames, bytes;
  };
  // 44.1 kHz: blocks of 4,410; 22,050: 2,205; 11,025: 1,103 (rounded up).
  for (const Case c : {Case{44'100, 4'410, 1}, Case{44'100, 4'411, 2}, Case{22'050, 2'205 * 3, 3},
                       Case{11'025, 1'103, 1}, Case{11'025, 1'102, 1}, Case{11'025, 1'104, 2},
                       Case{48'000, 12'000, 3}, Case{5, 3, 3}}) {
    // A last block that is not full still gets its byte, so one frame past 4,410 makes two. At 5
    // Hz a tenth of a second is half a frame, which rounds up to blocks of one frame.
    const auto s = summary_of(c.rate, 1, std::vector<float>(c.frames, 0.5f));
    EXPECT_EQ(s.levels.size(), c.bytes) << c.rate << " " << c.frames;
  }
}

TEST(LevelOutline, PeakRmsAndDurationOverAllChannels) {
  std::vector<float> x;
  for (int f = 0; f < 4800; ++f) {  // 0.1 s of stereo: left 0.5, right -0.25
    x.push_back(0.5f);
    x.push_back(-0.25f);
  }
  for (int f = 0; f < 4800; ++f) {  // then silence
    x.push_back(0.0f);
    x.push_back(0.0f);
  }
  // Were this sample counted, it would raise the peak to 0 dB and add a third level byte.
  x.push_back(1.0f);  // a trailing partial frame is ignored
  const auto s = summary_of(48'000, 2, x);
  EXPECT_EQ(s.levels, (Bytes{243, 0}));
  EXPECT_NEAR(s.peak_dbfs, -6.0206f, 1e-3f);
  // The mean square runs over both channels and the silent half: the squares 0.25 and 0.0625 each
  // fill a quarter of the samples, hence the division by 4.
  EXPECT_NEAR(s.rms_dbfs, 10 * std::log10((0.25 + 0.0625) / 4), 1e-3);
  EXPECT_DOUBLE_EQ(s.duration, 0.2);
  // At 48 kHz there are no bands above 16 kHz to store.
  EXPECT_TRUE(s.band_max.empty());
  const auto silent = summary_of(44'100, 1, std::vector<float>(100, 0.0f));
  // Silence reads as minus infinity and not as some lowest finite level, so code that uses these
  // fields must cope with it.
  EXPECT_TRUE(std::isinf(silent.peak_dbfs) && silent.peak_dbfs < 0);
  EXPECT_TRUE(std::isinf(silent.rms_dbfs) && silent.rms_dbfs < 0);
}

TEST(LevelOutline, BandCountsAndFftSizes) {
  struct Case {
    std::uint32_t rate;
    std::size_t bands, fft;
  };
  // Bands are 1 kHz wide and start at 16 kHz: 96 kHz has a Nyquist frequency of 48 kHz and so 48 -
  // 16 = 32 bands. Rates up to 48 kHz have none, and 768 kHz would have 368 but is held to 255 to
  // fit one byte. The FFT size grows with the rate, so that a bin stays narrower than 24 Hz.
  for (const Case c : {Case{44'100, 0, 4096}, Case{48'000, 0, 4096}, Case{48'101, 8, 4096}, Case{49'999, 8, 4096},
                       Case{88'200, 28, 4096}, Case{96'000, 32, 4096}, Case{176'400, 72, 8192},
                       Case{192'000, 80, 8192}, Case{352'800, 160, 16384}, Case{384'000, 176, 16384},
                       Case{768'000, 255, 32768}}) {
    EXPECT_EQ(band_count(c.rate), c.bands) << c.rate;
    EXPECT_EQ(band_fft_size(c.rate), c.fft) << c.rate;
  }
}

TEST(LevelOutline, BandsSeeAToneInItsBandOnly) {
  const std::uint32_t rate = 96'000;
  std::vector<float> x(rate / 2);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 20'500.0 * static_cast<double>(i) / rate));
  // The tone at 20.5 kHz lies in the middle of band 4, which spans 20 to 21 kHz.
  const auto s = summary_of(rate, 1, x);
  ASSERT_EQ(s.band_max.size(), 32u);
  ASSERT_EQ(s.band_floor.size(), 32u);
  // The power scale makes a sine of amplitude A read A squared: -6 dB.
  EXPECT_NEAR(static_cast<int>(s.band_max[4]) - 200, -6, 1);
  // The tone is steady, so the quietest level of its band is close to the loudest.
  EXPECT_NEAR(static_cast<int>(s.band_floor[4]) - 200, -6, 1);
  EXPECT_LT(s.band_max[20], s.band_max[4] - 60);

  // A file shorter than one FFT frame still gets band values.
  const auto short_one = summary_of(rate, 1, std::vector<float>(x.begin(), x.begin() + 1000));
  // 1,000 samples are fewer than the 4,096 of one frame at this rate. A byte above 150 means that
  // the band reads louder than -50 dB.
  EXPECT_GT(short_one.band_max[4], 150);

  // Huge rates keep the band count within its byte, and the blob reads back.
  const auto huge = summary_of(768'000, 1, std::vector<float>(40'000, 0.1f));
  EXPECT_EQ(huge.band_max.size(), 255u);
  const auto back = decode_level_outline(encode_level_outline(huge));
  ASSERT_TRUE(back && back->bands);
  EXPECT_EQ(back->bands->band_max, huge.band_max);
}

TEST(LevelOutline, BlobLayoutAndRoundTrip) {
  AudioSummary s;
  s.levels = Bytes(300, 17);
  // One odd value among equal levels makes a shifted or reordered block show up in the comparison.
  s.levels[5] = 255;
  s.band_max = Bytes(32, 180);
  s.band_floor = Bytes(32, 90);
  s.sample_rate = 96'000;
  s.duration = 30.0;
  s.peak_dbfs = -1.5f;
  s.rms_dbfs = -20.25f;
  const Bytes blob = encode_level_outline(s);
  // The fixed part is 22 bytes: version, two floats, a double, the rate and the band count. Two
  // runs of 32 band bytes follow, then the deflated levels, so an intact blob is longer than 86
  // bytes.
  ASSERT_GT(blob.size(), 22u + 64u);
  EXPECT_EQ(blob[0], 3);
  EXPECT_EQ(blob[21], 32);
  EXPECT_EQ(blob[22], 180);
  EXPECT_EQ(blob[22 + 32], 90);
  float peak;
  // The float starts at byte 1 and is not aligned, so it is copied out and not read through a
  // pointer.
  std::memcpy(&peak, blob.data() + 1, 4);
  EXPECT_EQ(peak, -1.5f);
  std::uint32_t rate;
  std::memcpy(&rate, blob.data() + 17, 4);
  EXPECT_EQ(rate, 96'000u);
  const auto o = decode_level_outline(blob);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->levels, s.levels);
  EXPECT_EQ(o->duration, 30.0);
  EXPECT_EQ(o->rms_dbfs, -20.25f);
  ASSERT_TRUE(o->bands);
  EXPECT_EQ(o->bands->band_floor, s.band_floor);
  EXPECT_EQ(o->bands->sample_rate, 96'000u);
}

TEST(LevelOutline, OlderVersionsAndDamagedBlobs) {
  const Bytes levels = {10, 200, 30};
  Bytes header;
  put(header, -3.0f);
  put(header, -12.0f);
  put(header, 1.5);
  const Bytes z = deflate_raw(levels);

  Bytes v1 = {1};
  v1.insert(v1.end(), header.begin(), header.end());
  v1.insert(v1.end(), z.begin(), z.end());
  // Version 2 puts the rate, a band count and two runs of band bytes between the header and the
  // stream. The reader has to step over them to reach the levels, yet reports no bands for this
  // version.
  Bytes v2 = {2};
  v2.insert(v2.end(), header.begin(), header.end());
  put(v2, std::uint32_t{96'000});
  v2.push_back(2);
  for (int i = 0; i < 4; ++i) v2.push_back(100);
  v2.insert(v2.end(), z.begin(), z.end());

  for (const Bytes& blob : {v1, v2}) {
    const auto o = decode_level_outline(blob);
    ASSERT_TRUE(o) << int(blob[0]);
    EXPECT_EQ(o->levels, levels);
    EXPECT_EQ(o->peak_dbfs, -3.0f);
    EXPECT_EQ(o->rms_dbfs, -12.0f);
    EXPECT_EQ(o->duration, 1.5);
    EXPECT_FALSE(o->bands);
  }

  Bytes v4 = v1;
  // Apart from its first byte this is the valid version 1 blob, so the version number alone causes
  // the refusal. The same holds for v0.
  v4[0] = 4;
  Bytes v0 = v1;
  v0[0] = 0;
  // Version 3 needs 22 bytes before any band data, and this stops just before the band count.
  Bytes v3_21(21, 0);
  v3_21[0] = 3;
  // The first 22 bytes end with the band count of 2.
  Bytes v3_short_bands = Bytes(v2.begin(), v2.begin() + 22);
  v3_short_bands[0] = 3;
  v3_short_bands.push_back(1);  // 2 bands need 4 bytes
  Bytes cut = v1;
  cut.pop_back();
  Bytes garbage = Bytes(v1.begin(), v1.begin() + 17);
  // The low bits of 0xFF name the block type that deflate reserves, so the stream fails at once.
  garbage.insert(garbage.end(), {0xFF, 0xFF, 0xFF});
  struct Case {
    const char* name;
    Bytes blob;
  };
  for (const auto& c : std::vector<Case>{{"empty", {}},
                                         {"version 4", v4},
                                         {"version 0", v0},
                                         {"16 bytes", Bytes(v1.begin(), v1.begin() + 16)},
                                         {"21-byte version 3", v3_21},
                                         {"bands past the end", v3_short_bands},
                                         {"cut stream", cut},
                                         {"not a stream", garbage}})
    EXPECT_FALSE(decode_level_outline(c.blob)) << c.name;
}

TEST(LevelOutline, SilentGaps) {
  struct Case {
    std::vector<float> db;
    std::vector<double> gaps;
  };
  // A gap is a run of quiet blocks with louder ones on both sides, at 0.1 s per block. Quiet
  // blocks at the start or end do not count, so the first case gives one gap of 0.2 s and an
  // all-quiet file gives none.
  const std::vector<Case> cases = {
      {{-80, -20, -80, -80, -20, -80}, {0.2}},
      {{-20, -20}, {}},
      {{-80, -80, -80}, {}},
      {{}, {}},
      {{-20, -80, -20, -80, -80, -80, -20}, {0.1, 0.3}},
      {{-60, -20, -60, -20}, {0.1}},  // -60 dB is not louder than -60 dB
  };
  for (const auto& c : cases) {
    Bytes b;
    for (float d : c.db) b.push_back(byte_of_db(d));
    const auto got = silent_gaps(b, -60.0f);
    ASSERT_EQ(got.size(), c.gaps.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.gaps[i], 1e-9);
  }
}

OutlineBands bands_at(std::uint32_t rate, std::uint8_t fill) {
  return {Bytes(band_count(rate), fill), Bytes(band_count(rate), fill), rate};
}

TEST(LevelOutline, BandRangeLevel) {
  OutlineBands b = bands_at(96'000, 0);
  b.band_max[8] = 140;  // -60 dB
  b.band_max[9] = 140;
  // Bands 8 and 9 cover 24 to 26 kHz. Their powers are added, so two bands at -60 dB read about
  // -57 dB, and the rest at -200 dB add nothing noticeable.
  EXPECT_NEAR(band_range_level_db(b, 24, 48), -60.0f + 10 * std::log10(2.0f), 1e-3f);
  // The sum stops at 90 % of Nyquist, here 43.2 kHz, which makes band 26 the last one although 48
  // kHz was asked for.
  EXPECT_NEAR(band_range_level_db(b, 26, 48), 10 * std::log10(17e-20f), 1e-3f);  // bands 10..26 at -200 dB
  // A reversed range and an outline without bands both give the lowest level, -200 dB.
  EXPECT_FLOAT_EQ(band_range_level_db(b, 30, 20), -200.0f);
  EXPECT_FLOAT_EQ(band_range_level_db(OutlineBands{}, 16, 48), -200.0f);
  b.band_max[30] = 250;  // above 90 % of Nyquist: never counted
  EXPECT_LT(band_range_level_db(b, 40, 48), -100.0f);
}

TEST(LevelOutline, DownsampleTargets) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<std::pair<std::size_t, std::uint8_t>> loud;  // band, byte
    std::optional<std::uint32_t> target;
  };
  // Band n starts at 16 + n kHz, so band 14 is 30 kHz. The target is the lowest of 48, 96 and 192
  // kHz that keeps the loud content, provided that it is below the file's own rate. Band 28, at 44
  // kHz, lies above 90 % of Nyquist for a 96 kHz file and does not block the move to 48 kHz.
  const std::vector<Case> cases = {
      {"96 kHz quiet above 24 kHz", 96'000, {{7, 180}}, 48'000},
      {"96 kHz content at 30 kHz", 96'000, {{14, 150}}, std::nullopt},
      {"96 kHz content only above 43 kHz", 96'000, {{28, 200}}, 48'000},
      {"192 kHz quiet above 24 kHz", 192'000, {}, 48'000},
      {"192 kHz content at 30 kHz", 192'000, {{14, 150}}, 96'000},
      {"192 kHz content at 60 kHz", 192'000, {{44, 150}}, std::nullopt},
      {"48 kHz", 48'000, {}, std::nullopt},
      {"88.2 kHz quiet", 88'200, {}, 48'000},
      {"384 kHz content at 90 kHz", 384'000, {{74, 150}}, 192'000},
      {"384 kHz content at 100 kHz", 384'000, {{84, 150}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fill stays well under the limit even when bands are added up: 150 bands at -140 dB sum
    // to about -118 dB.
    OutlineBands b = bands_at(c.rate, 60);  // -140 dB everywhere
    for (auto [band, byte] : c.loud) b.band_max[band] = byte;
    EXPECT_EQ(downsample_target_rate(b, -100.0f), c.target) << c.name;
  }
  EXPECT_EQ(downsample_target_rate(OutlineBands{{}, {}, 96'000}, -100.0f), std::nullopt);
}

TEST(LevelOutline, EffectiveBandwidth) {
  OutlineBands b = bands_at(96'000, 60);
  // With no band above the limit the answer is 16 kHz, where the bands begin. Otherwise it is the
  // upper edge of the highest loud band.
  EXPECT_EQ(effective_bandwidth_khz(b, -100.0f), 16u);
  b.band_max[10] = 150;  // 26-27 kHz
  EXPECT_EQ(effective_bandwidth_khz(b, -100.0f), 27u);
  b.band_max[0] = 150;
  b.band_max[10] = 60;
  EXPECT_EQ(effective_bandwidth_khz(b, -100.0f), 17u);
  EXPECT_EQ(effective_bandwidth_khz(OutlineBands{}, -100.0f), 16u);
}

}  // namespace
}  // namespace orvane::analysis
