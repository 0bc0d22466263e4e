/*
 * Runs the silence trim job and the dual-mono strip job on small WAV files in temporary folders
 * and checks what they return, report and leave on disk. Each test writes its input, fills a job
 * context and passes it in with a record of id and path. The result carries an error text or the
 * staged files, next to which the originals stay in place. The context keeps state between calls,
 * such as progress and new lengths, so jobs that share one build on each other. Split sets are
 * registered with add_split_set_path before the job that handles them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core/log.h"
#include "processing/strip_job.h"
#include "audio/split/split_names.h"
#include "audio/trim/trim_job.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

// Keeps the payloads of "search-sub-status" events and drops other events, so sub.size() counts
// progress steps alone. Only emit takes the lock; the tests read sub directly, after the jobs have
// returned.
class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view event, const core::EventPayload& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "search-sub-status") sub.push_back(payload);
  }
  std::vector<core::EventPayload> sub;

 private:
  std::mutex mutex_;
};

// 3 s at 48 kHz, 16-bit: silence, one loud second, silence.
Bytes three_seconds(std::uint16_t channels = 1, std::size_t frames = 144000) {
  // One buffer is built and copied to each channel, so a file with two or more channels is dual
  // mono by construction. The i < frames test keeps the loud second inside a shorter buffer.
  std::vector<std::int64_t> s(frames, 0);
  for (std::size_t i = 48000; i < 96000 && i < frames; ++i) s[i] = std::int64_t(9000 * std::sin(double(i) * 0.03));
  std::vector<std::vector<std::int64_t>> ch(channels, s);
  return wav_pcm(channels, 48000, 16, pcm_le(ch, 2));
}

std::vector<std::string> names(const fs::path& dir) { return folder_names(dir); }

// Every log record at Debug or above as "target|text", while it lives.
class LogLines final : public core::log::Sink {
 public:
  // The sink is a local object of the test, so the shared_ptr gets a deleter that does nothing; a
  // normal one would delete a stack object. install hands back the sink it replaces, which the
  // destructor puts back, so nested instances must end in reverse order, as scopes do.
  LogLines() { previous_ = core::log::install(std::shared_ptr<core::log::Sink>(this, [](core::log::Sink*) {})); }
  ~LogLines() override { core::log::install(previous_); }
  bool enabled(core::log::Level level, std::string_view) const override { return level >= core::log::Level::Debug; }
  void write(core::log::Level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(target) + "|" + std::string(message));
  }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so a caller can index it while later records are still
    // being written.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::shared_ptr<core::log::Sink> previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Uses a fresh context for each call, so neither progress nor events of an earlier job carry over.
// The id is 7 whatever the path.
audio::ConversionResult run_job(const std::filesystem::path& p) {
  processing::StripJobContext ctx;
  ctx.total = 1;
  return processing::strip_dual_mono_job(ctx, {7, p.string()});
}


}  // namespace

// Ten jobs share one context, and that is what makes progress climb: with total 10, the job at
// index i reports 10 * (i + 1), from 10 up to 100.
TEST(TrimJob, ProgressOnePercentStepPerRecordAndTheNewLength) {
  TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  audio::TrimJobContext ctx;
  ctx.total = 10;
  ctx.app = core::AppHandle(sink, std::make_shared<core::StateRegistry>());
  LogLines log;
  std::vector<audio::ConversionResult> done;
  for (int i = 0; i < 10; ++i) {
    const fs::path p = dir / ("take" + std::to_string(i) + ".wav");
    write_bytes(p, three_seconds());
    auto r = audio::trim_job(ctx, {std::uint64_t(100 + i), p.string()});
    // The result is empty when there is nothing to trim, so it must be tested before ok() or error
    // is read.
    ASSERT_TRUE(r && r->ok()) << (r ? r->error : "nothing to trim");
    done.push_back(*r);
  }
  ASSERT_EQ(sink->sub.size(), 10u);
  // One log record per job, no more: an extra line at Debug level or above would fail this.
  ASSERT_EQ(log.lines().size(), 10u);
  // Each silent second keeps 0.50 s next to the sound and loses the other 0.50 s, so frames 24000
  // to 120000 of 144000 remain.
  EXPECT_EQ(log.lines()[0], "orvan_lib::database|Trimmed " + (dir / "take0.wav").string() +
                                ": 0.50 s from the head, 0.50 s from the tail, 0.00 s of gaps");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sink->sub[std::size_t(i)]["stage"], "Trimming Silence");
    EXPECT_EQ(sink->sub[std::size_t(i)]["progress"], 10 * (i + 1));
    EXPECT_EQ(sink->sub[std::size_t(i)]["message"], "take" + std::to_string(i) + ".wav");
  }
  // Lengths are stored under the record id, not the loop index: 96000 kept frames / 48000 Hz = 2.0
  // s for id 100, and id 109 is the last of the ten.
  EXPECT_DOUBLE_EQ(ctx.durations.at(100), 2.0);
  EXPECT_EQ(ctx.frames.at(109), 96000u);
  EXPECT_EQ(done[3].staged.size(), 1u);
  EXPECT_EQ(done[3].staged[0].original, dir / "take3.wav");
  EXPECT_EQ(ctx.untrimmed.load(), 0u);
}

// Tells three outcomes apart: a missing file gives a result with an error, a file without silence
// gives an empty result and raises untrimmed, and an unsupported type gives an error naming its
// extension.
TEST(TrimJob, MissingFileFailsAndNothingToCutCountsAsUntrimmed) {
  TempDir dir;
  audio::TrimJobContext ctx;
  ctx.total = 2;
  auto gone = audio::trim_job(ctx, {1, (dir / "gone.wav").string()});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error, (dir / "gone.wav").string() + ": file not found");

  // One second at a constant level of 5000, with no silence at either end to cut.
  std::vector<std::int64_t> loud(48000, 5000);
  write_bytes(dir / "loud.wav", wav_pcm(1, 48000, 16, pcm_le({loud}, 2)));
  {
    LogLines log;
    EXPECT_FALSE(audio::trim_job(ctx, {2, (dir / "loud.wav").string()}));
    EXPECT_TRUE(log.lines().empty());
  }
  // The count is 1 after two jobs, so the missing file was not counted as untrimmed. No length is
  // recorded for either record.
  EXPECT_EQ(ctx.untrimmed.load(), 1u);
  EXPECT_TRUE(ctx.durations.empty());
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"loud.wav"});

  // Three bytes that are no real MP3; the expected error speaks of the extension, not of a
  // decoding failure.
  write_bytes(dir / "take.mp3", {1, 2, 3});
  auto mp3 = audio::trim_job(ctx, {3, (dir / "take.mp3").string()});
  EXPECT_EQ(mp3->error, (dir / "take.mp3").string() + ": Trimming .mp3 files isn't supported (WAV, AIFF and FLAC are)");
}

// One call with the L path handles both files of the set: either both get a staged copy cut at the
// same frames, or neither does. Different cuts would put the channels out of step.
TEST(TrimJob, SplitSetIsCutAtTheSameFramesOrLeftWhole) {
  TempDir dir;
  const fs::path l = dir / "Rain.L.wav", r = dir / "Rain.R.wav";
  write_bytes(l, three_seconds(1, 144000));
  write_bytes(r, three_seconds(1, 143990));  // a few frames shorter
  audio::add_split_set_path(l.string());
  audio::TrimJobContext ctx;
  ctx.total = 1;
  auto res = audio::trim_job(ctx, {5, l.string()});
  ASSERT_TRUE(res && res->ok()) << (res ? res->error : "");
  ASSERT_EQ(res->staged.size(), 2u);
  EXPECT_EQ(res->staged[1].original, r);
  // Regions over the 143990 common frames: 24000 .. 120000 in both files.
  for (const auto& s : res->staged) EXPECT_EQ(chunk_body(read_bytes(s.staged), "data", false).size(), 96000u * 2);
  EXPECT_EQ(ctx.frames.at(5), 96000u);
  // The staged copies are removed here because the folder listings below expect the two sources
  // alone.
  for (const auto& s : res->staged) fs::remove(s.staged);

  // The second file damaged: the set cannot be read, nothing is staged.
  write_bytes(r, {'n', 'o', 't', ' ', 'r', 'i', 'f', 'f', 0, 0, 0, 0, 0});
  auto bad = audio::trim_job(ctx, {5, l.string()});
  ASSERT_TRUE(bad);
  // rfind with position 0 is a prefix test; the decoder's own reason follows the last colon and is
  // left open.
  EXPECT_EQ(bad->error.rfind(l.string() + ": could not decode " + r.string() + ": ", 0), 0u) << bad->error;
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"Rain.L.wav", "Rain.R.wav"}));

  // The second file reads but cannot be cut (a second data chunk): the first
  // file's staged copy goes, the set stays.
  std::vector<std::int64_t> s(143990, 0);
  // The loud second sits at the same frames as in L, so there is silence to cut and the job gets
  // as far as cutting.
  for (std::size_t i = 48000; i < 96000; ++i) s[i] = 5000;
  write_bytes(r, wav_pcm(1, 48000, 16, pcm_le({s}, 2), {}, {{"data", pcm_le({s}, 2)}}));
  auto uncut = audio::trim_job(ctx, {5, l.string()});
  ASSERT_TRUE(uncut);
  EXPECT_EQ(uncut->error, l.string() + ": " + r.string() + " (split set left as it was)");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"Rain.L.wav", "Rain.R.wav"}));
}

// One pair of files goes through several disposals in turn, and R is rewritten between them, so
// the order of the steps matters. R may go only in the last one, after its content has matched.
TEST(StripJob, SplitSetPartnersAreDisposedOfOnlyWhenEveryFileMatches) {
  TempDir dir, archive;
  const fs::path l = dir / "SFX" / "Door.L.wav", r = dir / "SFX" / "Door.R.wav";
  fs::create_directories(l.parent_path());
  const Bytes sound = three_seconds();
  write_bytes(l, sound);
  write_bytes(r, sound);
  audio::add_split_set_path(l.string());

  // With the default disposal a matching set succeeds and R stays. Nothing is staged, since each
  // file already holds a single channel.
  processing::StripJobContext keep;
  keep.total = 1;
  auto kept = processing::strip_dual_mono_job(keep, {1, l.string()});
  EXPECT_TRUE(kept.ok()) << kept.error;
  EXPECT_TRUE(kept.staged.empty());
  EXPECT_TRUE(fs::exists(r));

  // A damaged partner: nothing is disposed of.
  processing::StripJobContext del;
  del.total = 1;
  del.disposal = processing::FileDisposal::remove();
  // Just the four letters of the RIFF tag, with no size or chunks after them.
  write_bytes(r, {'R', 'I', 'F', 'F'});
  auto damaged = processing::strip_dual_mono_job(del, {1, l.string()});
  EXPECT_FALSE(damaged.ok());
  EXPECT_TRUE(fs::exists(r));
  // A partner that is another sound: refused, nothing disposed of.
  std::vector<std::int64_t> other(144000);
  // Gives a repeatable sequence between -10000 and 9999, for example -2081 at i = 1. It is as long
  // as the other file, so the content and not the length makes the two differ.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = std::int64_t((i * 7919) % 20000) - 10000;
  write_bytes(r, wav_pcm(1, 48000, 16, pcm_le({other}, 2)));
  auto refused = processing::strip_dual_mono_job(del, {1, l.string()});
  EXPECT_NE(refused.error.find("Channels are not identical"), std::string::npos) << refused.error;
  EXPECT_TRUE(fs::exists(r));

  // Matching files, but the record stands for the R file: its own file would
  // be disposed of, so nothing is.
  write_bytes(r, sound);
  audio::add_split_set_path(r.string());
  auto later = processing::strip_dual_mono_job(del, {2, r.string()});
  EXPECT_EQ(later.error, r.string() + ": not the first file of its split set; refusing to strip (set left as it was)");
  EXPECT_TRUE(fs::exists(r));

  // Matching files, archived: the partner moves under the archive, mirroring its path.
  processing::StripJobContext arch;
  arch.total = 1;
  arch.disposal = processing::FileDisposal::archive(archive.path());
  auto archived = processing::strip_dual_mono_job(arch, {1, l.string()});
  EXPECT_TRUE(archived.ok()) << archived.error;
  EXPECT_FALSE(fs::exists(r));
  EXPECT_TRUE(fs::exists(l));
  // Comparing the bytes shows that the file was moved whole, not just that something now exists at
  // the mirrored path.
  EXPECT_EQ(read_bytes(processing::mirror_path_under(archive.path(), r)), sound);
}

// Disposal of a set is not undone when it fails halfway: R is archived first, C then fails, and
// the error has to name R because it has already left the folder.
TEST(StripJob, APartnerThatCannotBeArchivedEndsTheDisposalAndNamesWhatWent) {
  TempDir dir, archive;
  const fs::path l = dir / "Hum.L.wav", r = dir / "Hum.R.wav", c = dir / "Hum.C.wav";
  const Bytes sound = three_seconds();
  for (const auto& p : {l, r, c}) write_bytes(p, sound);
  audio::add_split_set_path(l.string());
  // A folder where the C file would go: the move of C fails.
  const fs::path blocked = processing::mirror_path_under(archive.path(), c);
  fs::create_directories(blocked);
  // A file inside keeps the folder from being empty, so it cannot be removed as an empty directory
  // to make room for C.
  write_bytes(blocked / "x", {1});

  processing::StripJobContext arch;
  arch.total = 1;
  arch.disposal = processing::FileDisposal::archive(archive.path());
  auto res = processing::strip_dual_mono_job(arch, {4, l.string()});
  const std::string head = l.string() + ": couldn't archive " + c.string() + " (";
  // The start and end of the message are checked separately, as the reason between the brackets
  // comes from the failed move and may vary.
  EXPECT_EQ(res.error.rfind(head, 0), 0u) << res.error;
  EXPECT_TRUE(res.error.ends_with("); already disposed of: " + r.string())) << res.error;
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"Hum.C.wav", "Hum.L.wav"}));
  EXPECT_EQ(read_bytes(processing::mirror_path_under(archive.path(), r)), sound);
}

TEST(FileDisposal, MirrorPathAndJson) {
  // The leading /Volumes is dropped from the mirrored path while the folder below it stays; in the
  // next case a doubled slash at the root makes no difference.
  EXPECT_EQ(processing::mirror_path_under("/Archive", "/Volumes/SFX/Rain.R.wav"), fs::path("/Archive/SFX/Rain.R.wav"));
  EXPECT_EQ(processing::mirror_path_under("/Archive", "//home/a.wav"), fs::path("/Archive/home/a.wav"));
  EXPECT_EQ(processing::file_disposal_from_json(nlohmann::json{{"Archive", "/x"}}).folder, fs::path("/x"));
  EXPECT_EQ(processing::file_disposal_from_json("Trash").kind, processing::FileDisposal::Kind::Trash);
  EXPECT_THROW(processing::file_disposal_from_json("Shred"), std::invalid_argument);
}

TEST(DualMonoStripJob, StagesTheMonoFileOrFailsWithThePath) {
  TempDir dir;
  auto s = wave(9600, 12000);
  Bytes in = wav_pcm(2, 48000, 16, pcm_le({s, s}, 2));
  write_bytes(dir / "dual.wav", in);
  auto sink = std::make_shared<RecordingSink>();
  processing::StripJobContext ctx;
  ctx.total = 4;
  // Two of four jobs count as done, so this one is the third and reports 3 * 100 / 4 = 75.
  ctx.progress = 2;
  ctx.app = core::AppHandle(sink, std::make_shared<core::StateRegistry>());
  LogLines log;
  auto ok = processing::strip_dual_mono_job(ctx, {7, (dir / "dual.wav").string()});
  ASSERT_EQ(sink->sub.size(), 1u);
  EXPECT_EQ(sink->sub[0]["stage"], "Stripping Multi-Mono");
  EXPECT_EQ(sink->sub[0]["progress"], 75);
  EXPECT_EQ(sink->sub[0]["message"], "dual.wav");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"orvan_lib::database|Processing file: " +
                                                  (dir / "dual.wav").string() + " (ID: 7)"});
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.id, 7u);
  ASSERT_EQ(ok.staged.size(), 1u);
  EXPECT_EQ(ok.staged[0].original, dir / "dual.wav");
  // The staged data equals one channel's samples packed alone, so it is half the size of the input
  // data. The input itself must stay byte for byte the same.
  EXPECT_EQ(chunk_body(read_bytes(ok.staged[0].staged), "data", false), pcm_le({s}, 2));
  EXPECT_EQ(read_bytes(dir / "dual.wav"), in);

  auto gone = run_job(dir / "gone.wav");
  EXPECT_EQ(gone.error, (dir / "gone.wav").string() + ": file not found");

  std::vector<std::int64_t> other = wave(9600, 9000);
  // Replaces all 9600 samples with values from 0 to 19999, which fit 16 bits and do not follow the
  // sine in the first channel.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = (i * 7919) % 20000;
  write_bytes(dir / "stereo.wav", wav_pcm(2, 48000, 16, pcm_le({s, other}, 2)));
  auto refused = run_job(dir / "stereo.wav");
  EXPECT_NE(refused.error.find((dir / "stereo.wav").string() + ": Channels are not identical"), std::string::npos)
      << refused.error;
  // The listing is sorted, so this also expects the staged name to sort before "dual.wav". The
  // missing and the refused file add no staged copy.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{ok.staged[0].staged.filename().string(), "dual.wav",
                                                                 "stereo.wav"}));
}
