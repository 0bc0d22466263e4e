// Cue sheets of FLAC files follow the audio through a conversion: the trim
// moves every track offset and index point with the kept audio, and the
// downsample rescales them to the new rate, on the streamed and whole-file
// paths alike. Bodies too short for what they declare are changed only as far
// as they go.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/codecs/flac/flac_stream.h"
#include "audio/container/flac_blocks.h"
#include "audio/container/flac_cuesheet.h"
#include "audio/downsample/downsample_file.h"
#include "audio/io/file_io.h"
#include "audio/trim/flac_trim.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

struct Track {
  std::uint64_t offset;
  std::uint8_t number;
  std::vector<std::uint64_t> indices;  // relative to the track
};

Bytes cuesheet(const std::vector<Track>& tracks) {
  Bytes out(396, 0);
  out[395] = std::uint8_t(tracks.size());
  for (const auto& t : tracks) {
    Bytes track(36, 0);
    put64(track.data(), t.offset);
    track[8] = t.number;
    track[35] = std::uint8_t(t.indices.size());
    out.insert(out.end(), track.begin(), track.end());
    for (std::size_t i = 0; i < t.indices.size(); ++i) {
      Bytes index(12, 0);
      put64(index.data(), t.indices[i]);
      index[8] = std::uint8_t(i);
      out.insert(out.end(), index.begin(), index.end());
    }
  }
  return out;
}

// (track offset, absolute index positions) of every track of a body.
std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> read_cues(const Bytes& body) {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
  std::size_t at = 396;
  for (std::size_t t = 0; t < body[395]; ++t) {
    const std::uint64_t offset = get64(body.data() + at);
    const std::size_t n = body[at + 35];
    at += 36;
    std::vector<std::uint64_t> idx;
    for (std::size_t i = 0; i < n; ++i, at += 12) idx.push_back(offset + get64(body.data() + at));
    out.push_back({offset, idx});
  }
  return out;
}

Bytes cuesheet_of(const fs::path& flac) {
  audio::FileHandle file(flac.string(), audio::FileHandle::Mode::Read);
  const Bytes head = audio::read_flac_metadata_head(file);
  for (const auto& b : audio::parse_flac_blocks(head).blocks)
    if (b.block_type == audio::kFlacCuesheetBlock) return Bytes(b.data.begin(), b.data.end());
  return {};
}

// A stereo 16-bit FLAC: `silence` frames of silence, `sound` frames of a
// loud square, `silence` frames of silence, with the cue sheet.
void write_source(const fs::path& path, std::uint32_t rate, std::size_t silence, std::size_t sound,
                  const Bytes& cues) {
  audio::FlacStreamWriter writer(path.string(), rate, 2, audio::SampleFormat::Int16,
                                 {{audio::kFlacCuesheetBlock, cues}});
  std::vector<float> ch(2 * silence + sound, 0.0f);
  for (std::size_t i = 0; i < sound; ++i) ch[silence + i] = (i / 50) % 2 ? 0.5f : -0.5f;
  const float* planes[2] = {ch.data(), ch.data()};
  writer.write(planes, ch.size());
  writer.finish();
}

}  // namespace

TEST(FlacCuesheet, PositionsMovedAsAbsoluteSamplesAndShortBodiesOnlyAsFarAsTheyGo) {
  const Bytes body = cuesheet({{0, 1, {0, 1000}}, {48000, 2, {0, 500}}, {96000, 170, {}}});
  const auto moved = audio::move_flac_cuesheet(body, [](std::uint64_t p) { return p / 2 + 7; });
  ASSERT_EQ(moved.size(), body.size());
  const auto cues = read_cues(moved);
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].first, 7u);
  EXPECT_EQ(cues[0].second, (std::vector<std::uint64_t>{7, 507}));
  EXPECT_EQ(cues[1].first, 24007u);
  EXPECT_EQ(cues[1].second, (std::vector<std::uint64_t>{24007, 24257}));
  EXPECT_EQ(cues[2].first, 48007u);
  // Everything but the positions is left as it was.
  EXPECT_TRUE(std::equal(body.begin(), body.begin() + 396, moved.begin()));

  // Cut inside the second track's index points: what is there moves, the rest is kept.
  const Bytes cut(body.begin(), body.begin() + 396 + 36 + 2 * 12 + 36 + 5);
  const auto moved_cut = audio::move_flac_cuesheet(cut, [](std::uint64_t p) { return p + 1; });
  ASSERT_EQ(moved_cut.size(), cut.size());
  EXPECT_EQ(get64(moved_cut.data() + 396), 1u);
  EXPECT_EQ(get64(moved_cut.data() + 396 + 36 + 24), 48001u);
  EXPECT_TRUE(std::equal(cut.end() - 5, cut.end(), moved_cut.end() - 5));
  for (std::size_t n : {std::size_t(0), std::size_t(100), std::size_t(395)}) {
    const Bytes tiny(body.begin(), body.begin() + std::ptrdiff_t(n));
    EXPECT_EQ(audio::move_flac_cuesheet(tiny, [](std::uint64_t p) { return p + 1; }), tiny);
  }
}

TEST(FlacCuesheet, TrimAndDownsampleMoveTheCuesWithTheAudio) {
  TempDir dir;
  // 1 s of silence, 1 s of sound, 1 s of silence at 48 kHz: with a 0.5 s pad
  // the kept audio is [24000, 120000).
  const Bytes cues = cuesheet({{0, 1, {0}}, {48000, 2, {0, 24000}}, {144000, 170, {}}});
  const fs::path src = dir.path() / "take.flac";
  write_source(src, 48000, 48000, 48000, cues);

  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed trim" : "whole-file trim");
    const auto outcome = streamed ? audio::trim_flac(src, false, nullptr, -60.0, 0.5)
                                  : audio::trim_flac_decoded(src, false, nullptr, -60.0, 0.5);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->stats.kept_frames, 96000u);
    const auto moved = read_cues(cuesheet_of(outcome->staged));
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].first, 0u);                                          // in the cut head: start of kept audio
    EXPECT_EQ(moved[1].first, 24000u);                                      // moved with the audio
    EXPECT_EQ(moved[1].second, (std::vector<std::uint64_t>{24000, 48000}));
    EXPECT_EQ(moved[2].first, 96000u);                                      // lead-out at the new end
    fs::remove(outcome->staged);
  }
  EXPECT_EQ(cuesheet_of(src), cues);  // the original is untouched

  const fs::path src96 = dir.path() / "hi.flac";
  write_source(src96, 96000, 1000, 8000, cues);
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed downsample" : "whole-file downsample");
    const fs::path staged = dir.path() / (streamed ? "hi.streamed.flac" : "hi.whole.flac");
    if (streamed)
      audio::downsample_file(src96, staged, 48000);
    else
      audio::downsample_flac_decoded(src96, staged, 48000);
    const auto halved = read_cues(cuesheet_of(staged));
    ASSERT_EQ(halved.size(), 3u);
    EXPECT_EQ(halved[1].first, 24000u);
    EXPECT_EQ(halved[1].second, (std::vector<std::uint64_t>{24000, 36000}));
    EXPECT_EQ(halved[2].first, 72000u);
  }
}
