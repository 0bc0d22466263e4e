// The per-record downsample job: progress, staged files for commit, split
// sets converted whole or not at all, the results table and its errors.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core/log.h"
#include "core/progress.h"
#include "audio/codecs/codec_registry.h"
#include "audio/downsample/downsample_job.h"
#include "audio/split/split_names.h"
#include "support/temp_dir.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::string_literals;

// Takes both progress events and log messages, so a test can check them on one object. Both
// callbacks append under the mutex; the tests read the vectors without it, once the job has
// returned.
struct Recorder final : core::EventSink, core::log::Sink {
  void emit(std::string_view event, const core::EventPayload& payload) override {
    std::lock_guard lock(mutex);
    // Other events are dropped. A kept one becomes a single line of stage, percent and message,
    // such as "Downsampling 100 Rain.wav".
    if (event == "search-sub-status")
      progress.push_back(fmt::format("{} {} {}", payload.at("stage").get<std::string>(),
                                     payload.at("progress").get<std::uint64_t>(),
                                     payload.at("message").get<std::string>()));
  }
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  // The level is dropped and the target put first, so expected log lines begin with the target.
  void write(core::log::Level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex);
    logs.push_back(std::string(target) + " " + std::string(message));
  }
  std::mutex mutex;
  std::vector<std::string> progress, logs;
};

// Mono, 24-bit, with an exact frame count, so results can be worked out: 9600 frames at 96000 Hz
// become 4800 at 48000 Hz.
void make_wav(const fs::path& p, std::uint32_t rate, std::size_t frames) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels = 1;
  b.sample_format = SampleFormat::Int24;
  b.samples.assign(1, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) b.samples[0][i] = float(0.25 * std::sin(i * 0.05));
  codec_for_path(p)->encode_to_file(&b, p.native());
}

// Tells staged copies from sources by "velcodex" in the file name. It does not descend into
// subdirectories; staged copies lie beside their source.
std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().find("velcodex") != std::string::npos) out.push_back(e.path());
  return out;
}

class DownsampleJobTest : public ::testing::Test {
 protected:
  // Progress stages and the log sink live outside the fixture, so the stages are cleared here and
  // the replaced sink is kept for TearDown to put back.
  void SetUp() override {
    core::clear_progress_stages();
    previous_ = core::log::install(recorder_);
  }
  void TearDown() override { core::log::install(previous_); }

  // The key serves as record id and as job key, and the result is looked up under it. started_
  // carries over between calls in one test, so the percentage climbs with each run.
  FileOutcome<StagedConversion> run(const fs::path& path, std::uint32_t rate, std::uint64_t key, std::uint64_t total = 1) {
    return downsample_job({key, path.native(), rate}, key, started_, total, app_, results_);
  }

  // Must stay above app_, whose initializer copies this pointer; members are initialized in
  // declaration order.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<core::log::Sink> previous_;
  core::AppHandle app_{recorder_, std::make_shared<core::StateRegistry>()};
  std::atomic<std::uint64_t> started_{0};
  DownsampleResults results_;
  test::TempDir dir_;
};

TEST_F(DownsampleJobTest, OneFileIsStagedAndItsRateRecorded) {
  make_wav(dir_ / "Rain.wav", 96000, 9600);
  auto r = run(dir_ / "Rain.wav", 48000, 7);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().id, 7u);
  ASSERT_EQ(r.value().files.size(), 1u);
  EXPECT_EQ(r.value().files[0].original, dir_ / "Rain.wav");
  EXPECT_EQ(r.value().files[0].staged.parent_path(), dir_.path());
  EXPECT_TRUE(fs::exists(r.value().files[0].staged));
  // An entry pairs the new rate with the new frame count.
  EXPECT_EQ(results_.entries.at(7), std::make_pair(48000u, std::uint64_t(4800)));
  EXPECT_THAT(recorder_->logs,
              ::testing::Contains(fmt::format("orvan_lib::database Downsampled {}: 96000 → 48000 Hz", (dir_ / "Rain.wav").native())));
  // Exactly one event is expected: one job started of one is 100 percent, and the message holds
  // the file name without its directory.
  EXPECT_THAT(recorder_->progress, ElementsAre("Downsampling 100 Rain.wav"));
}

TEST_F(DownsampleJobTest, ProgressCountsStartedJobs) {
  // A job counts when it starts, even if it then fails: 1 to 4 started of 4 gives 25, 50, 75 and
  // 100.
  for (int i = 0; i < 4; ++i) run(dir_ / "missing.wav", 48000, i, 4);
  EXPECT_THAT(recorder_->progress, ElementsAre("Downsampling 25 missing.wav", "Downsampling 50 missing.wav",
                                               "Downsampling 75 missing.wav", "Downsampling 100 missing.wav"));
  started_ = 0;
  recorder_->progress.clear();
  // A total of zero reports 100 percent instead of dividing by it.
  run(dir_ / "missing.wav", 48000, 1, 0);
  EXPECT_THAT(recorder_->progress, ElementsAre("Downsampling 100 missing.wav"));
}

TEST_F(DownsampleJobTest, FailuresNameTheFileAndLeaveNothingStaged) {
  auto missing = run(dir_ / "gone.wav", 48000, 1);
  EXPECT_EQ(missing.error(), fmt::format("{}: file not found", (dir_ / "gone.wav").native()));
  make_wav(dir_ / "cd.wav", 44100, 100);
  // A rate below the target is refused like an equal one, and the message gives the file's own
  // rate.
  EXPECT_EQ(run(dir_ / "cd.wav", 48000, 2).error(), fmt::format("{}: Already at 44100 Hz", (dir_ / "cd.wav").native()));
  test::write_file(dir_ / "a.wv", "wvpk");
  EXPECT_EQ(run(dir_ / "a.wv", 48000, 3).error(),
            fmt::format("{}: Downsampling .wv files isn't supported (WAV, AIFF and FLAC are)", (dir_ / "a.wv").native()));
  // The s suffix keeps the embedded zero bytes; a plain C string would end at the first. The file
  // stops right after the fmt chunk's id.
  test::write_file(dir_ / "bad.wav", "RIFF\x20\0\0\0WAVEfmt "s);
  EXPECT_THAT(run(dir_ / "bad.wav", 48000, 4).error(), ::testing::StartsWith((dir_ / "bad.wav").native() + ": "));
  EXPECT_TRUE(results_.entries.empty());
  EXPECT_THAT(leftovers(dir_.path()), ::testing::IsEmpty());
}

TEST_F(DownsampleJobTest, SplitSetIsConvertedWholeOrNotAtAll) {
  make_wav(dir_ / "Door.L.wav", 96000, 9600);
  make_wav(dir_ / "Door.R.wav", 96000, 9600);
  make_wav(dir_ / "Door.C.wav", 96000, 9601);
  // Only the left file is registered and run, yet all three must be converted.
  add_split_set_path((dir_ / "Door.L.wav").native());
  auto ok = run(dir_ / "Door.L.wav", 48000, 11);
  ASSERT_TRUE(ok.ok()) << ok.error();
  std::vector<fs::path> originals;
  for (const auto& f : ok.value().files) originals.push_back(f.original);
  EXPECT_THAT(originals, ElementsAre(dir_ / "Door.L.wav", dir_ / "Door.R.wav", dir_ / "Door.C.wav"));
  // Door.C has 9601 frames, which round up to 4801, so the recorded 4800 is not taken from the
  // set's last file.
  EXPECT_EQ(results_.entries.at(11), std::make_pair(48000u, std::uint64_t(4800)));
  // Clears this set's copies, so that the leftovers check at the end sees only what the failing
  // sets left behind.
  remove_staged(ok.value().files);

  // The second file is already at the target: the first file's staged copy goes too.
  make_wav(dir_ / "Gate.L.wav", 96000, 960);
  make_wav(dir_ / "Gate.R.wav", 44100, 441);
  add_split_set_path((dir_ / "Gate.L.wav").native());
  auto failed = run(dir_ / "Gate.L.wav", 48000, 12);
  // The error names the file that failed, not the one the job was started with.
  EXPECT_EQ(failed.error(),
            fmt::format("{}: Already at 44100 Hz (split set left as it was)", (dir_ / "Gate.R.wav").native()));
  // A damaged second file fails the set the same way.
  make_wav(dir_ / "Hum.L.wav", 96000, 960);
  // A RIFF size of 4 covers just the WAVE word, so the file has no chunks at all.
  test::write_file(dir_ / "Hum.R.wav", "RIFF\x04\0\0\0WAVE"s);
  add_split_set_path((dir_ / "Hum.L.wav").native());
  EXPECT_EQ(run(dir_ / "Hum.L.wav", 48000, 13).error(),
            fmt::format("{}: Missing fmt chunk (split set left as it was)", (dir_ / "Hum.R.wav").native()));
  EXPECT_FALSE(results_.entries.count(12) || results_.entries.count(13));
  EXPECT_THAT(leftovers(dir_.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace orvane::audio
