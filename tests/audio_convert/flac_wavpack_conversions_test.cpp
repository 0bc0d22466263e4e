// The conversions on FLAC and WavPack files, each held against the same
// conversion of the WAV file they were made from: the silence trim and the
// dual-mono strip through the per-record jobs, the downsample through its
// job. The staged file sits beside the original, the original is never
// written, and the staged file moved over the original (the commit) is the
// converted sound with the original's tags.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/downsample/downsample_file.h"
#include "audio/downsample/downsample_job.h"
#include "processing/strip_job.h"
#include "audio/trim/trim_job.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

using Channels = std::vector<std::vector<float>>;

bool have_tools() {
  for (const char* t : {"flac", "metaflac", "wavpack", "wvunpack"})
    if (!have_tool(t)) return false;
  return true;
}

// 96 kHz 24-bit stereo, both channels the same: 1 s of silence, 1.5 s of a
// tone, 1 s of silence.
Bytes dual_mono_take() {
  const std::size_t frames = 336000;
  std::vector<std::int64_t> s(frames, 0);
  for (std::size_t i = 96000; i < 240000; ++i) s[i] = std::int64_t(3000000 * std::sin(double(i) * 0.021));
  return wav_pcm(2, 96000, 24, pcm_le({s, s}, 3));
}

// take.wav, and take.flac / take.wv made from it with a title and an artist.
struct Takes {
  fs::path wav, flac, wv;
};

Takes make_takes(const fs::path& dir) {
  Takes t{dir / "take.wav", dir / "take.flac", dir / "take.wv"};
  write_bytes(t.wav, dual_mono_take());
  EXPECT_EQ(run(fmt::format("flac -s --tag=TITLE=Rain --tag=ARTIST=Orvane -o '{}' '{}'", t.flac.native(),
                            t.wav.native())),
            0);
  EXPECT_EQ(run(fmt::format("wavpack -q -w Title=Rain -w Artist=Orvane '{}' -o '{}'", t.wav.native(),
                            t.wv.native())),
            0);
  return t;
}

Channels decode(const fs::path& p) { return audio::decode_audio_file(p).second; }

// Same channel count and lengths, samples within `lsb` steps of 24 bits.
void expect_same_sound(const Channels& got, const Channels& want, double lsb, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double worst = 0;
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << what << " channel " << c;
    for (std::size_t i = 0; i < got[c].size(); ++i) worst = std::max(worst, double(std::fabs(got[c][i] - want[c][i])));
  }
  EXPECT_LE(worst * 8388608.0, lsb) << what;
}

// The metadata fields (tags) as the codec reads them.
std::map<std::string, std::string, std::less<>> tags(const fs::path& p) {
  return audio::codec_for_path(p)->read_metadata(p.string()).fields;
}

// The original is left as it was and the staged file lies beside it; the
// commit moves the staged file over the original.
struct Original {
  fs::path path;
  Bytes bytes;
  ino_t inode = 0;
  std::map<std::string, std::string, std::less<>> fields = tags(path);
  explicit Original(fs::path p) : path(std::move(p)), bytes(read_bytes(path)) {
    bool titled = false;
    for (const auto& [key, value] : fields) titled = titled || value == "Rain";
    EXPECT_TRUE(titled) << path << " has no title to keep";
    struct stat st {};
    ::stat(path.c_str(), &st);
    inode = st.st_ino;
  }
  void commit(const audio::StagedPair& pair) const {
    EXPECT_EQ(pair.original, path);
    EXPECT_EQ(pair.staged.parent_path(), path.parent_path());
    EXPECT_NE(pair.staged, path);
    EXPECT_EQ(read_bytes(path), bytes) << "the original was written";
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_ino, inode);
    fs::rename(pair.staged, path);
  }
};

audio::StagedPair trim(const fs::path& p, std::map<std::uint64_t, std::uint64_t>* frames = nullptr) {
  audio::TrimJobContext ctx;
  ctx.total = 1;
  ctx.settings = {-60.0, 0.5, false};
  auto r = audio::trim_job(ctx, {1, p.string()});
  if (!r || !r->ok() || r->staged.size() != 1) {
    ADD_FAILURE() << p << ": " << (r ? r->error : "nothing to trim");
    return {};
  }
  if (frames) *frames = ctx.frames;
  return r->staged[0];
}

audio::StagedPair strip(const fs::path& p) {
  processing::StripJobContext ctx;
  ctx.total = 1;
  auto r = processing::strip_dual_mono_job(ctx, {2, p.string()});
  if (!r.ok() || r.staged.size() != 1) {
    ADD_FAILURE() << p << ": " << r.error;
    return {};
  }
  return r.staged[0];
}

struct Downsampled {
  audio::StagedPair pair;
  std::string error;
};

Downsampled downsample(const fs::path& p, audio::DownsampleResults& results) {
  std::atomic<std::uint64_t> started{0};
  auto r = audio::downsample_job({3, p.string(), 48000}, 3, started, 1, core::AppHandle(), results);
  if (!r.ok()) return {{}, r.error()};
  if (r.value().files.size() != 1) return {{}, "not one staged file"};
  return {r.value().files[0], {}};
}

}  // namespace

TEST(FlacWavPackConversions, TrimOfFlacMatchesTheWavTrimAndWavPackIsRefused) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, metaflac, wavpack and wvunpack";
  TempDir dir;
  const Takes t = make_takes(dir.path());
  std::map<std::uint64_t, std::uint64_t> wav_frames, flac_frames;
  const auto wav = trim(t.wav, &wav_frames);
  const Channels want = decode(wav.staged);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0].size(), 240000u - 96000u + 96000u);  // the tone and half a second each side

  const Original flac(t.flac);
  const auto staged = trim(t.flac, &flac_frames);
  EXPECT_EQ(flac_frames, wav_frames);
  flac.commit(staged);
  // The fades are computed on floats here and on stored integers there: one
  // step of rounding apart at most.
  expect_same_sound(decode(t.flac), want, 1.0, "trimmed FLAC");
  EXPECT_EQ(tags(t.flac), flac.fields);

  audio::TrimJobContext ctx;
  ctx.total = 1;
  auto refused = audio::trim_job(ctx, {4, t.wv.string()});
  ASSERT_TRUE(refused && !refused->ok());
  EXPECT_EQ(refused->error, t.wv.string() + ": Trimming .wv files isn't supported (WAV, AIFF and FLAC are)");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{wav.staged.filename().string(), "take.flac",
                                                                 "take.wav", "take.wv"}));
}

TEST(FlacWavPackConversions, StripOfFlacAndWavPackMatchesTheWavStrip) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, metaflac, wavpack and wvunpack";
  TempDir dir;
  const Takes t = make_takes(dir.path());
  const auto wav = strip(t.wav);
  const Channels want = decode(wav.staged);
  ASSERT_EQ(want.size(), 1u);

  for (const fs::path& p : {t.flac, t.wv}) {
    const Original original(p);
    const auto staged = strip(p);
    original.commit(staged);
    expect_same_sound(decode(p), want, 0.0, p.filename().string());
    EXPECT_EQ(audio::open_audio_file(p).codec->info(p.string()).channels, 1) << p;
    // Every tag kept (the WavPack writer adds its embedder marks).
    const auto now = tags(p);
    for (const auto& [key, value] : original.fields) EXPECT_EQ(now.count(key) ? now.at(key) : "(gone)", value) << p << " " << key;
  }
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{wav.staged.filename().string(), "take.flac", "take.wav", "take.wv"}));
}

TEST(FlacWavPackConversions, DownsampleOfFlacMatchesTheWavDownsampleAndWavPackIsRefused) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, metaflac, wavpack and wvunpack";
  TempDir dir;
  const Takes t = make_takes(dir.path());
  audio::DownsampleResults results;
  const auto wav = downsample(t.wav, results);
  ASSERT_TRUE(wav.error.empty()) << wav.error;
  const Channels want = decode(wav.pair.staged);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0].size(), 168000u);

  const Original flac(t.flac);
  const auto staged = downsample(t.flac, results);
  ASSERT_TRUE(staged.error.empty()) << staged.error;
  flac.commit(staged.pair);
  EXPECT_EQ(results.entries.at(3), (std::pair<std::uint32_t, std::uint64_t>{48000, 168000}));
  // The same resampled values, rounded to 24 bits by the encoder there and
  // by the sample writer here.
  expect_same_sound(decode(t.flac), want, 1.0, "downsampled FLAC");
  EXPECT_EQ(audio::decode_audio_file(t.flac).first, 48000u);
  EXPECT_EQ(audio::open_audio_file(t.flac).codec->info(t.flac.string()).bits_per_sample, 24);
  EXPECT_EQ(tags(t.flac), flac.fields);

  const auto refused = downsample(t.wv, results);
  EXPECT_EQ(refused.error, t.wv.string() + ": Downsampling .wv files isn't supported (WAV, AIFF and FLAC are)");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{wav.pair.staged.filename().string(), "take.flac",
                                                                 "take.wav", "take.wv"}));
}
