// The dual-mono analysis of a split multi-mono set, its files decoded side
// by side a run at a time, held against the analysis of the set loaded
// whole; and the strip job on sets with a damaged file, which must leave the
// set as it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "audio/multimono/split_set_analysis.h"
#include "processing/strip_job.h"
#include "audio/split/split_names.h"
#include "audio/split/split_sets.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

// Both tests that use these helpers skip when either tool is missing, since their FLAC and WavPack
// inputs are made on the spot.
bool have_tools() { return have_tool("flac") && have_tool("wavpack"); }

// A mono file of the samples, made as WAV and converted by the reference
// tools for "flac" and "wv".
fs::path mono_file(const fs::path& dir, const std::string& name, const std::vector<std::int64_t>& s,
                   std::uint32_t rate = 48000) {
  const bool flac = name.ends_with(".flac"), wv = name.ends_with(".wv");
  // A name without an audio extension gets one, so "a.L" becomes "a.L.wav", while "Rainwav.L.wav"
  // is used as it stands. For "b.C.flac" the source is "b.C.flac.src.wav", which cannot collide
  // with the output.
  const fs::path wav = dir / (flac || wv ? name + ".src.wav" : name.ends_with(".wav") ? name : name + ".wav");
  write_bytes(wav, wav_pcm(1, rate, 16, pcm_le({s}, 2)));
  if (!flac && !wv) return wav;
  fs::path out = dir / name;
  const std::string cmd = flac ? fmt::format("flac -s -o '{}' '{}'", out.native(), wav.native())
                                         : fmt::format("wavpack -q '{}' -o '{}'", wav.native(), out.native());
  // The ASSERT macros need a function returning void, so a failed conversion is recorded here and
  // the path is returned all the same.
  EXPECT_EQ(run(cmd), 0) << cmd;
  fs::remove(wav);
  return out;
}

// Paired with error_of_load, so a test can hold the message of the streamed path against that of
// the whole load.
std::string error_of_analysis(const std::vector<fs::path>& files) {
  return error_of([&] { audio::analyze_split_set(files); });
}

std::string error_of_load(const std::vector<fs::path>& files) {
  return error_of([&] { audio::load_split_set(files); });
}

// The baseline: each channel is in memory before the analyzer sees a sample, and one feed covers
// the set, so no run boundary can influence the figures.
audio::DualMonoStats loaded_stats(const std::vector<fs::path>& files) {
  auto [rate, channels] = audio::load_split_set(files);
  audio::DualMonoAnalyzer analyzer(channels.size(), rate);
  analyzer.feed_planar(channels);
  return audio::dual_mono_stats(std::move(analyzer));
}

void expect_same_stats(const audio::DualMonoStats& a, const audio::DualMonoStats& b) {
  // Doubles are compared by bit pattern: a NaN then matches the same NaN, which == would refuse,
  // and 0.0 differs from -0.0. It also allows no rounding tolerance between the two paths.
  auto bits = [](double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
  };
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.bit_identical, b.bit_identical);
  EXPECT_EQ(bits(a.max_abs_diff), bits(b.max_abs_diff));
  EXPECT_EQ(bits(a.level_diff_db), bits(b.level_diff_db));
  EXPECT_EQ(a.inverted, b.inverted);
  EXPECT_EQ(bits(a.worst_residual_db), bits(b.worst_residual_db));
  EXPECT_EQ(bits(a.mean_residual_db), bits(b.mean_residual_db));
  EXPECT_EQ(a.stopped_early, b.stopped_early);
  EXPECT_EQ(a.one_side_silent, b.one_side_silent);
  EXPECT_EQ(a.keep_channel, b.keep_channel);
}

}  // namespace

TEST(SplitSetAnalysis, SideBySideGivesTheFiguresOfTheSetLoadedWhole) {
  if (!have_tools()) GTEST_SKIP() << "needs flac and wavpack";
  TempDir dir;
  const auto s = wave(150000, 9000);
  // The odd length is no multiple of an even run size, so the shortest file ends inside such a run
  // and the longer ones must be cut there.
  std::vector<std::int64_t> shorter(s.begin(), s.begin() + 131111);
  std::vector<std::int64_t> near = s;
  // Every third sample is one 16-bit step higher, so the channels are nearly equal but not
  // bit-identical.
  for (std::size_t i = 0; i < near.size(); i += 3) near[i] += 1;
  std::vector<std::int64_t> other(150000);
  // A sequence between -10000 and 9999 unrelated to the tone: index 1 gives 7919 - 10000 = -2081,
  // index 3 gives 3757 - 10000 = -6243.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = std::int64_t((i * 7919) % 20000) - 10000;
  std::vector<std::int64_t> silent(150000, 0);

  struct Case {
    const char* name;
    // The samples are held by pointer, so the vectors above must outlive the table. The order of
    // the files is the order of the channels.
    std::vector<std::pair<std::string, const std::vector<std::int64_t>*>> files;
  };
  const Case cases[] = {
      {"two wav", {{"a.L", &s}, {"a.R", &s}}},
      {"mixed formats, cut to the shortest", {{"b.L.wv", &s}, {"b.C.flac", &shorter}, {"b.R", &s}}},
      {"one step apart", {{"c.L.flac", &s}, {"c.R.wv", &near}}},
      {"different: stops early", {{"d.L", &s}, {"d.C.flac", &s}, {"d.R.wv", &other}}},
      {"silent first", {{"e.L", &silent}, {"e.R.flac", &s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> files;
    for (const auto& [name, samples] : c.files) files.push_back(mono_file(dir.path(), name, *samples));
    const audio::DualMonoStats streamed = audio::analyze_split_set(files);
    // The comparison includes frames and stopped_early, so the streamed path must cut to the
    // shortest file and stop at the same point as the whole-set analysis.
    expect_same_stats(streamed, loaded_stats(files));
    EXPECT_EQ(streamed.channels, files.size());
  }

  // The same failures as the set loaded whole.
  const fs::path l = mono_file(dir.path(), "f.L", s), r48 = mono_file(dir.path(), "f.R.flac", s);
  const fs::path r44 = mono_file(dir.path(), "g.R.wv", s, 44100);
  // The message gives the rates in file order: the 48000 Hz left file first, then the 44100 Hz
  // one.
  EXPECT_EQ(error_of_analysis({l, r44}), "split files have different sample rates (48000 and 44100 Hz)");
  EXPECT_EQ(error_of_analysis({l, r44}), error_of_load({l, r44}));
  EXPECT_EQ(error_of_analysis({}), "no files");
  // Four bytes hold the RIFF mark but no size, format or data, so the decoder has nothing to read
  // past the first check.
  write_bytes(dir / "h.R.wav", bytes_of("RIFF"));
  EXPECT_EQ(error_of_analysis({l, dir / "h.R.wav"}), error_of_load({l, dir / "h.R.wav"}));
  EXPECT_NE(error_of_analysis({l, dir / "h.R.wav"}).find("could not decode " + (dir / "h.R.wav").string()),
            std::string::npos);
  // The front of the FLAC file survives with its stream header, which still states the full
  // length, and the last quarter of the bytes is gone.
  Bytes cut = read_bytes(r48);
  cut.resize(cut.size() * 3 / 4);
  write_bytes(r48, cut);
  EXPECT_NE(error_of_analysis({l, r48}).find("could not decode " + r48.string()), std::string::npos)
      << error_of_analysis({l, r48});
}

// A set whose second file is damaged (cut short, or not audio) is left as it
// was, whatever the disposal.
TEST(SplitSetAnalysis, StripJobLeavesASetWithADamagedFileAsItWas) {
  if (!have_tools()) GTEST_SKIP() << "needs flac and wavpack";
  TempDir dir;
  const auto s = wave(150000, 9000);
  for (const std::string ext : {"flac", "wv", "wav"}) {
    SCOPED_TRACE(ext);
    // The extension is part of the base name too, as in "Rainflac.L.flac", so the three sets in
    // this one folder stay apart.
    const fs::path l = mono_file(dir.path(), "Rain" + ext + ".L." + ext, s);
    const fs::path r = mono_file(dir.path(), "Rain" + ext + ".R." + ext, s);
    audio::add_split_set_path(l.string());
    Bytes cut = read_bytes(r);
    // For the WAV this drops 500 of the 150000 two-byte samples while the header still declares
    // 300000 bytes of data. The file is short but looks valid from its start.
    cut.resize(cut.size() - 1000);
    write_bytes(r, cut);
    // The reference bytes are taken after the damage and before the job, so a later difference can
    // only come from the job.
    const Bytes left = read_bytes(l);
    processing::StripJobContext ctx;
    ctx.total = 1;
    // With the removing disposal, a job that disposed of its sources before noticing the damage
    // would lose them, which the two reads at the end would show.
    ctx.disposal = processing::FileDisposal::remove();
    auto result = processing::strip_dual_mono_job(ctx, {1, l.string()});
    EXPECT_FALSE(result.ok());
    // The job is given the left path, yet the error must name the right file, the one that is
    // damaged.
    EXPECT_NE(result.error.find("could not decode " + r.string()), std::string::npos) << result.error;
    EXPECT_EQ(read_bytes(r), cut);
    EXPECT_EQ(read_bytes(l), left);
  }
}
