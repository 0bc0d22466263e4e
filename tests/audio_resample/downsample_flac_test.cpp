// The FLAC path of the downsample: decoded, resampled, encoded through the
// codec, and given back the source's metadata blocks. Runs once a FLAC codec
// is registered.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/downsample/downsample_file.h"
#include "audio/io/file_io.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;

bool flac_codec_registered() {
  try {
    codec_for_path("x.flac");
    return true;
  } catch (const AudioError&) {
    return false;
  }
}

TEST(DownsampleFlac, KeepsTagsAndBitDepth) {
  if (!flac_codec_registered() || !test::have_tool("sox") || !test::have_tool("metaflac"))
    GTEST_SKIP() << "needs the FLAC codec, sox and metaflac";
  test::TempDir dir;
  const fs::path src = dir / "tone.flac", out = dir / "out.flac";
  ASSERT_EQ(test::run(fmt::format("sox -V1 -n -r 96000 -c 2 -b 24 '{}' synth 1 sine 440 gain -6 && "
                                  "metaflac --set-tag=TITLE=Tone --set-tag=ARTIST=Orvane '{}'",
                                  src.native(), src.native())),
            0);
  auto r = downsample_file(src, out, 48000);
  EXPECT_EQ(r.old_rate, 96000u);
  EXPECT_EQ(r.frames, 48000u);
  ASSERT_EQ(test::run(fmt::format("metaflac --show-sample-rate --show-bps --show-tag=TITLE --show-tag=ARTIST '{}' > '{}'",
                                  out.native(), (dir / "info.txt").native())),
            0);
  EXPECT_EQ(test::read_file(dir / "info.txt"), "48000\n24\nTITLE=Tone\nARTIST=Orvane\n");
  EXPECT_EQ(test::error_of([&] { downsample_file(out, dir / "again.flac", 48000); }), "Already at 48000 Hz");
}

// The streamed conversion gives the bytes of the conversion of the whole
// decoded file, however its output is cut into encoder runs (one worker makes
// runs of 8 blocks, so this file's output spans several), with the source's
// tags and padding carried over and its seek table dropped.
TEST(DownsampleFlac, StreamedGivesTheBytesOfTheWholeFileConversion) {
  if (!flac_codec_registered() || !test::have_tool("sox") || !test::have_tool("metaflac"))
    GTEST_SKIP() << "needs the FLAC codec, sox and metaflac";
  test::TempDir dir;
  const fs::path src = dir / "six.flac";
  ASSERT_EQ(test::run(fmt::format("sox -V1 -n -r 96000 -c 6 -b 16 '{}' synth 3.2 sine 300 sine 440 noise sine 1000 "
                                  "sine 5000 sine 20 gain -3 && metaflac --set-tag=TITLE=Six --add-padding=333 '{}'",
                                  src.native(), src.native())),
            0);
  const auto whole = downsample_flac_decoded(src, dir / "whole.flac", 48000);
  EXPECT_EQ(whole.frames, 153600u);
  const auto expected = read_file_bytes((dir / "whole.flac").native());

  tbb::task_arena one_worker(1);
  DownsampleResult streamed;
  one_worker.execute([&] { streamed = downsample_file(src, dir / "streamed.flac", 48000); });
  EXPECT_EQ(streamed.frames, whole.frames);
  EXPECT_EQ(streamed.old_rate, 96000u);
  EXPECT_TRUE(read_file_bytes((dir / "streamed.flac").native()) == expected);
  downsample_file(src, dir / "streamed-all.flac", 48000);
  EXPECT_TRUE(read_file_bytes((dir / "streamed-all.flac").native()) == expected);
  ASSERT_EQ(test::run(fmt::format("metaflac --list --block-type=PADDING,SEEKTABLE,VORBIS_COMMENT '{}' | grep -c '^  type' > '{}' "
                                  "&& metaflac --show-tag=TITLE --show-channels '{}' >> '{}'",
                                  (dir / "streamed.flac").native(), (dir / "info.txt").native(),
                                  (dir / "streamed.flac").native(), (dir / "info.txt").native())),
            0);
  EXPECT_EQ(test::read_file(dir / "info.txt"), "2\nTITLE=Six\n6\n");

  // A damaged stream fails as the whole-file decode does.
  auto bytes = read_file_bytes(src.native());
  bytes.resize(bytes.size() * 2 / 3);
  write_file_bytes((dir / "cut.flac").native(), bytes);
  const std::string whole_error = test::error_of([&] { downsample_flac_decoded(dir / "cut.flac", dir / "a.flac", 48000); });
  EXPECT_EQ(test::error_of([&] { downsample_file(dir / "cut.flac", dir / "b.flac", 48000); }), whole_error);
  EXPECT_NE(whole_error, "(no error)");
  // So does a file that is not there.
  EXPECT_EQ(test::error_of([&] { downsample_file(dir / "gone.flac", dir / "c.flac", 48000); }),
            "Input file does not exist: " + (dir / "gone.flac").native());
  EXPECT_EQ(test::error_of([&] { downsample_flac_decoded(dir / "gone.flac", dir / "c.flac", 48000); }),
            "Input file does not exist: " + (dir / "gone.flac").native());
}

}  // namespace
}  // namespace orvane::audio
