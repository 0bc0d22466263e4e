// The FLAC path of the downsample: decoded, resampled, encoded through the
// codec, and given back the source's metadata blocks. Runs once a FLAC codec
// is registered.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/downsample/downsample_file.h"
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

}  // namespace
}  // namespace orvane::audio
