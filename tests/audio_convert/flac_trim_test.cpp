// The silence trim of FLAC files, streamed a run at a time: the trimmed file,
// decoded by the flac tool, holds the frames worked out here from the
// source's samples, and it has the staged bytes of the same trim of the
// whole decoded file (metadata blocks carried over, the seek table dropped);
// the original untouched, and no staged file left after nothing to trim or a
// failure. Also the metadata splice onto a re-encoded file, which reads only
// the original's metadata.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

#include "audio/container/flac_blocks.h"
#include "audio/conversion_job.h"
#include "audio/trim/flac_trim.h"
#include "audio/trim/trim_file.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;
using audio::RegionList;

namespace {

bool have_tools() { return have_tool("sox") && have_tool("flac") && have_tool("metaflac"); }

// The FLAC's metadata with these blocks (type, body) added after the last one.
Bytes with_blocks(const Bytes& flac, const std::vector<std::pair<std::uint8_t, Bytes>>& extra) {
  const auto parsed = audio::parse_flac_blocks(flac);
  Bytes out{'f', 'L', 'a', 'C'};
  std::vector<std::pair<std::uint8_t, Bytes>> all;
  for (const auto& b : parsed.blocks) all.push_back({b.block_type, Bytes(b.data.begin(), b.data.end())});
  all.insert(all.end(), extra.begin(), extra.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [type, body] = all[i];
    out.push_back(std::uint8_t(type | (i + 1 == all.size() ? 0x80 : 0)));
    out.push_back(std::uint8_t(body.size() >> 16));
    out.push_back(std::uint8_t(body.size() >> 8));
    out.push_back(std::uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), flac.begin() + std::ptrdiff_t(parsed.audio_offset), flac.end());
  return out;
}

// The FLAC with its STREAMINFO's total sample count cleared (length unknown).
Bytes without_length(Bytes flac) {
  std::uint8_t* si = flac.data() + 8;
  si[13] &= 0xF0;
  std::memset(si + 14, 0, 4);
  return flac;
}

std::vector<int> block_types(const Bytes& flac) {
  std::vector<int> out;
  for (const auto& b : audio::parse_flac_blocks(flac).blocks) out.push_back(b.block_type);
  return out;
}

struct Case {
  const char* name;
  std::string make;  // sox options and effects after "sox -V1 -n -r R -c C -b B take.wav synth"
  std::uint32_t rate;
  int channels, bits;
  double pad = 0.5;
  bool gaps = false;
  std::optional<RegionList> given = {};
  std::string tag_with = {};  // metaflac options run on the encoded file
  bool extra_blocks = false;
  bool unknown_length = false;
};

std::vector<Case> cases() {
  const std::uint64_t run = 65536;  // the streamed trim's read size: regions across it
  return {
      {"mono16-head-tail", "1.5 sine 440 gain -6 pad 0.7 1.1", 48000, 1, 16, 0.5, false, {}, "--set-tag=TITLE=Mono"},
      {"stereo24-gaps-carried-blocks", "0.7 sine 300 sine 500 gain -9 pad 0.4 2.0 repeat 1", 48000, 2, 24, 0.3, true,
       {}, "--set-tag=TITLE=Rain --set-tag=ARTIST=Orvane --add-padding=333", true},
      {"six16-given-across-runs", "4 sine 200 sine 300 sine 400 noise sine 600 sine 700 gain -3", 44100, 6, 16, 0.005,
       false, RegionList{{0, 1000}, {run - 100, run + 100}, {2 * run - 1, 2 * run}, {150000, 1000000000}}},
      {"mono16-given-around-fade", "2 noise gain -10", 48000, 1, 16, 0.5, false,
       RegionList{{10, 12}, {20, 23}, {1000, 1479}, {2000, 2480}, {3000, 3481}, {run - 240, run + 241}}},
      // 3 runs and 4321 frames; 9945 frames cut from the head, 3784 from the tail.
      {"eight24-odd-length", "3.8 sine 100 noise sine 300 sine 400 brownnoise sine 600 sine 700 sine 800 gain -20 pad "
                             "12345s 7777s trim 0 200929s",
       48000, 8, 24, 0.05},
      {"stereo16-unknown-length", "1 sine 440 noise gain -12 pad 0.3 0.6", 96000, 2, 16, 0.1, false, {}, "", false,
       true},
      {"stereo16-unknown-length-given", "1 sine 440 gain -12", 96000, 2, 16, 0.1, false,
       RegionList{{500, 40000}, {90000, 99000000}}, "", false, true},
  };
}

// A FLAC file as the flac tool decodes it: integer samples, interleaved.
struct Pcm {
  std::uint32_t rate = 0;
  std::size_t channels = 0;
  int bits = 0;
  std::vector<std::int32_t> samples;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

Pcm decode_with_flac_tool(const fs::path& flac) {
  Pcm pcm;
  const fs::path info = flac.string() + ".info", raw = flac.string() + ".raw";
  EXPECT_EQ(run(fmt::format("metaflac --show-sample-rate --show-channels --show-bps '{}' > '{}'", flac.native(),
                            info.native())),
            0);
  const Bytes text = read_bytes(info);
  std::istringstream lines(std::string(text.begin(), text.end()));
  lines >> pcm.rate >> pcm.channels >> pcm.bits;
  EXPECT_EQ(run(fmt::format("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '{}' '{}'",
                            raw.native(), flac.native())),
            0);
  const Bytes bytes = read_bytes(raw);
  fs::remove(info);
  fs::remove(raw);
  const std::size_t width = static_cast<std::size_t>(pcm.bits + 7) / 8;
  for (std::size_t at = 0; width > 0 && at + width <= bytes.size(); at += width) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < width; ++b) v |= std::uint32_t{bytes[at + b]} << (8 * b);
    const std::uint32_t sign = std::uint32_t{1} << (8 * width - 1);
    pcm.samples.push_back(width == 4 ? static_cast<std::int32_t>(v)
                                     : static_cast<std::int32_t>(v ^ sign) - static_cast<std::int32_t>(sign));
  }
  return pcm;
}

std::uint64_t frames_of(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * rate));
}

// The frames a trim at -60 dB keeps, worked out here from the samples: a
// frame is sound when one of its samples exceeds 10^(-60/20) of full scale;
// the first sound keeps `pad` of silence before it and the last one after
// it; with gaps on, a silent gap of at least twice the pad plus 50 ms is cut
// down to the pad on each side; a given list is only clipped to the file.
RegionList regions_to_keep(const Pcm& pcm, const Case& c) {
  const std::uint64_t total = pcm.frames();
  RegionList out;
  if (c.given) {
    for (auto r : *c.given) {
      r.end = std::min(r.end, total);
      if (r.start < r.end) out.push_back(r);
    }
    return out;
  }
  const double threshold = std::pow(10.0, -60.0 / 20.0) * std::ldexp(1.0, pcm.bits - 1);
  const std::uint64_t pad = frames_of(c.pad, pcm.rate), min_gain = frames_of(0.05, pcm.rate);
  std::optional<std::uint64_t> last;
  std::uint64_t start = 0;
  for (std::uint64_t f = 0; f < total; ++f) {
    bool sound = false;
    for (std::size_t ch = 0; ch < pcm.channels && !sound; ++ch)
      sound = std::abs(static_cast<double>(pcm.samples[f * pcm.channels + ch])) > threshold;
    if (!sound) continue;
    if (!last) {
      start = f < pad ? 0 : f - pad;
    } else if (c.gaps && f - *last - 1 >= 2 * pad + min_gain) {
      out.push_back({start, *last + 1 + pad});
      start = f - pad;
    }
    last = f;
  }
  if (last) out.push_back({start, std::min(*last + 1 + pad, total)});
  return out;
}

// The trimmed file holds the source's kept frames, faded over 5 ms (or the
// pad when shorter) at every cut, and its statistics count them.
void expect_trimmed(const Pcm& source, const fs::path& staged, const Case& c, const audio::TrimStats& stats) {
  const RegionList regions = regions_to_keep(source, c);
  ASSERT_FALSE(regions.empty());
  const Pcm out = decode_with_flac_tool(staged);
  EXPECT_EQ(out.rate, source.rate);
  EXPECT_EQ(out.channels, source.channels);
  EXPECT_EQ(out.bits, source.bits);
  std::uint64_t kept = 0;
  for (const auto& r : regions) kept += r.end - r.start;
  ASSERT_EQ(out.frames(), kept);
  const double rate = source.rate;
  const std::uint64_t total = source.frames();
  EXPECT_DOUBLE_EQ(stats.head_seconds, static_cast<double>(regions.front().start) / rate);
  EXPECT_DOUBLE_EQ(stats.tail_seconds, static_cast<double>(total - regions.back().end) / rate);
  EXPECT_DOUBLE_EQ(stats.gap_seconds,
                   static_cast<double>(regions.back().end - regions.front().start - kept) / rate);
  EXPECT_DOUBLE_EQ(stats.kept_seconds, static_cast<double>(kept) / rate);
  EXPECT_EQ(stats.kept_frames, kept);

  const std::uint64_t fade = frames_of(std::min(c.pad, 0.005), source.rate);
  std::uint64_t at = 0, wrong = 0;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const auto [start, end] = regions[r];
    const std::uint64_t len = end - start, f = std::min(fade, len / 2);
    const bool fade_in = f > 0 && !(r == 0 && start == 0);
    const bool fade_out = f > 0 && !(r + 1 == regions.size() && end >= total);
    for (std::uint64_t i = 0; i < len; ++i, ++at) {
      double gain = 1.0;
      if (fade_in && i < f) gain = static_cast<double>(i) / static_cast<double>(f);
      if (fade_out && i >= len - f) gain *= static_cast<double>(len - 1 - i) / static_cast<double>(f);
      for (std::size_t ch = 0; ch < source.channels; ++ch) {
        const std::int32_t was = source.samples[(start + i) * source.channels + ch];
        const std::int32_t got = out.samples[at * source.channels + ch];
        // A faded sample may round either way.
        const bool ok = gain == 1.0 ? got == was : std::abs(got - gain * was) <= 1.0;
        if (!ok && wrong++ < 5)
          ADD_FAILURE() << "frame " << start + i << " channel " << ch << ": " << got << ", want " << was << " x "
                        << gain;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

// The streamed trim keeps the frames worked out from the decoded source, with
// their fades and statistics, and writes the bytes of the whole-file trim,
// over a table of layouts, region shapes and metadata.
TEST(FlacTrim, StreamedGivesTheBytesOfTheWholeFileTrim) {
  if (!have_tools()) GTEST_SKIP() << "needs sox, flac and metaflac";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path wav = dir / "take.wav", flac = dir / "take.flac";
    ASSERT_EQ(run(fmt::format("sox -V1 -n -r {} -c {} -b {} '{}' synth {}", c.rate, c.channels, c.bits,
                              wav.native(), c.make)),
              0);
    // The flac tool writes a seek table and padding of its own.
    ASSERT_EQ(run(fmt::format("flac -s --channel-map=none -o '{}' '{}' 2>/dev/null && rm '{}'", flac.native(),
                              wav.native(), wav.native())),
              0);
    if (!c.tag_with.empty()) {
      ASSERT_EQ(run(fmt::format("metaflac {} '{}'", c.tag_with, flac.native())), 0);
    }
    if (c.extra_blocks) {
      write_bytes(dir / "cover.png", bytes_of("not really a picture"));
      ASSERT_EQ(run(fmt::format("metaflac '--import-picture-from=3|image/png|cover|1x1x24|{}' '{}' && rm '{}'",
                                (dir / "cover.png").native(), flac.native(), (dir / "cover.png").native())),
                0);
      write_bytes(flac, with_blocks(read_bytes(flac), {{2, bytes_of("TESTsome application data")}}));
    }
    if (c.unknown_length) write_bytes(flac, without_length(read_bytes(flac)));
    const Bytes original = read_bytes(flac);
    const Pcm source = decode_with_flac_tool(flac);
    ASSERT_EQ(source.channels, static_cast<std::size_t>(c.channels));
    ASSERT_EQ(source.bits, c.bits);
    const RegionList* given = c.given ? &*c.given : nullptr;

    const auto whole = audio::trim_flac_decoded(flac, c.gaps, given, -60.0, c.pad);
    const auto streamed = audio::trim_file(flac, c.gaps, given, -60.0, c.pad);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(streamed);
    EXPECT_NE(whole->staged, streamed->staged);
    EXPECT_EQ(streamed->staged.parent_path(), dir.path());
    const auto& a = whole->stats;
    const auto& b = streamed->stats;
    EXPECT_EQ(a.head_seconds, b.head_seconds);
    EXPECT_EQ(a.tail_seconds, b.tail_seconds);
    EXPECT_EQ(a.gap_seconds, b.gap_seconds);
    EXPECT_EQ(a.kept_seconds, b.kept_seconds);
    EXPECT_EQ(a.kept_frames, b.kept_frames);
    EXPECT_GT(a.kept_frames, 0u);
    {
      SCOPED_TRACE("streamed");
      expect_trimmed(source, streamed->staged, c, b);
    }
    {
      SCOPED_TRACE("whole file");
      expect_trimmed(source, whole->staged, c, a);
    }
    const Bytes staged = read_bytes(streamed->staged);
    EXPECT_TRUE(staged == read_bytes(whole->staged)) << "streamed and whole-file trims differ";
    EXPECT_EQ(read_bytes(flac), original) << "the original is never touched";

    // STREAMINFO, then the original's blocks but its seek table.
    std::vector<int> want{0};
    for (int t : block_types(original))
      if (t != 0 && t != 3) want.push_back(t);
    EXPECT_EQ(block_types(staged), want);
    if (c.extra_blocks) {
      for (int t : {1, 2, 4, 6}) EXPECT_NE(std::find(want.begin(), want.end(), t), want.end()) << "block type " << t;
    }
    EXPECT_EQ(run(fmt::format("flac -s -t '{}'", streamed->staged.native())), 0) << "a valid stream";
    fs::remove(whole->staged);
    fs::remove(streamed->staged);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"take.flac"}));
  }
}

// Nothing to trim and every failure leave no staged file, and fail as the
// whole-file trim does.
TEST(FlacTrim, NothingToTrimAndDamagedFilesLeaveNoStagedFile) {
  if (!have_tools()) GTEST_SKIP() << "needs sox, flac and metaflac";
  TempDir dir;
  const fs::path flac = dir / "take.flac";
  ASSERT_EQ(run(fmt::format("sox -V1 -n -r 48000 -c 2 -b 16 '{}' synth 3 sine 440 gain -6 pad 1 1", flac.native())),
            0);
  ASSERT_EQ(run(fmt::format("sox -V1 -n -r 48000 -c 2 -b 16 '{}' synth 2 sine 440 gain -6",
                            (dir / "loud.flac").native())),
            0);
  EXPECT_FALSE(audio::trim_file(dir / "loud.flac", false, nullptr, -60.0, 0.5));
  EXPECT_FALSE(audio::trim_flac_decoded(dir / "loud.flac", false, nullptr, -60.0, 0.5));

  const Bytes good = read_bytes(flac);
  Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x5A;
  Bytes no_marker = good;
  no_marker[0] = 'X';
  const Bytes short_metadata(good.begin(), good.begin() + 20);
  struct Damaged {
    const char* name;
    Bytes bytes;
  } damaged[] = {{"cut.flac", cut}, {"flipped.flac", flipped}, {"marker.flac", no_marker},
                 {"metadata.flac", short_metadata}, {"empty.flac", {}}};
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    write_bytes(dir / d.name, d.bytes);
    const std::string whole = error_of([&] { audio::trim_flac_decoded(dir / d.name, false, nullptr, -60.0, 0.5); });
    const std::string streamed = error_of([&] { audio::trim_file(dir / d.name, false, nullptr, -60.0, 0.5); });
    EXPECT_NE(streamed, "(no error)");
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(read_bytes(dir / d.name), d.bytes);
  }
  EXPECT_EQ(error_of([&] { audio::trim_file(dir / "gone.flac", false, nullptr, -60.0, 0.5); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"cut.flac", "empty.flac", "flipped.flac",
                                                                 "loud.flac", "marker.flac", "metadata.flac",
                                                                 "take.flac"}));
}

// The splice reads the original's metadata only and streams the staged
// file's frames into a new file that replaces it: the same bytes as the
// splice of both files held whole.
TEST(FlacTrim, SpliceOfTheOriginalsMetadataOntoAStagedFile) {
  if (!have_tools()) GTEST_SKIP() << "needs sox, flac and metaflac";
  TempDir dir;
  const fs::path original = dir / "take.flac", encoded = dir / "encoded.flac";
  ASSERT_EQ(run(fmt::format("sox -V1 -n -r 48000 -c 2 -b 24 '{}' synth 4 sine 440 noise gain -6 && "
                            "metaflac --set-tag=TITLE=Rain --add-padding=100 '{}'",
                            original.native(), original.native())),
            0);
  write_bytes(original, with_blocks(read_bytes(original), {{2, bytes_of("TESTbody")}}));
  // A stream of another length, with a seek table of its own (kept).
  ASSERT_EQ(run(fmt::format("sox -V1 -n -r 48000 -c 2 -b 24 '{}.wav' synth 2.5 sine 300 noise gain -9 && "
                            "flac -s --no-padding -o '{}' '{}.wav' 2>/dev/null && rm '{}.wav'",
                            encoded.native(), encoded.native(), encoded.native(), encoded.native())),
            0);
  const Bytes orig_bytes = read_bytes(original), enc_bytes = read_bytes(encoded);
  const Bytes expected = audio::splice_flac_metadata(orig_bytes, enc_bytes);

  struct Splice {
    const char* name;
    fs::path original;
    Bytes staged;
    std::optional<Bytes> result;  // none: unchanged
    std::string error;
  } splices[] = {
      {"flac", original, enc_bytes, expected, "(no error)"},
      {"not flac", dir / "take.wav", enc_bytes, std::nullopt, "(no error)"},
      {"short metadata", dir / "short.flac", enc_bytes, std::nullopt, "Truncated FLAC metadata"},
      {"staged not flac", original, bytes_of("RIFF...."), std::nullopt, "Not a FLAC file"},
  };
  write_bytes(dir / "take.wav", wav_pcm(1, 48000, 16, Bytes(200, 0)));
  write_bytes(dir / "short.flac", Bytes(orig_bytes.begin(), orig_bytes.begin() + 60));
  for (const auto& s : splices) {
    SCOPED_TRACE(s.name);
    const fs::path staged = dir / ".staged.flac";
    write_bytes(staged, s.staged);
    EXPECT_EQ(error_of([&] { audio::splice_original_flac_metadata(s.original, staged); }), s.error);
    EXPECT_TRUE(read_bytes(staged) == (s.result ? *s.result : s.staged));
    EXPECT_EQ(read_bytes(original), orig_bytes);
    fs::remove(staged);
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"encoded.flac", "short.flac", "take.flac", "take.wav"}));
  }
}
