// The content scan and the similarity search on planted audio made with sox
// and ffmpeg: a clip found inside its long file at the right second, quieter
// and noisier, MP3 and 44.1 kHz copies found similar, digital silence
// matching nothing; saved results reused without decoding on the next scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "analysis/content_scan.h"
#include "analysis/similarity.h"
#include "store/open_store.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::analysis {
namespace {

struct Planted {
  std::string name;
  const char* duration;
};

// Record positions of the planted files.
enum : std::size_t { kLong, kClip, kQuieter, kMp3, kRate44, kOther, kSilence, kShortSilence, kCount };

class ContentScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves dir_ null, which SetUp turns into a skip; records() would otherwise
    // dereference it.
    if (!test::have_tool("sox") || !test::have_tool("ffmpeg")) return;
    dir_ = new test::TempDir();
    // The single quotes keep a path with spaces as one shell word, so the path itself must hold no
    // single quote.
    const auto p = [](const char* name) { return "'" + (dir_->path() / name).string() + "'"; };
    // The order counts: long.wav and hiss.wav must exist before the commands that read them. The
    // clip starts at second 20 of long.wav, -v 0.7079 lowers the copy by 3 dB (20 * log10(0.7079)
    // = -3.0), and -R makes sox repeat the same noise from run to run.
    const std::vector<std::string> commands = {
        "sox -R -n -r 48000 -b 16 -c 1 " + p("long.wav") + " synth 60 pinknoise tremolo 1.7 80",
        "sox " + p("long.wav") + " " + p("clip.wav") + " trim 20 5",
        "sox -R -n -r 48000 -b 16 -c 1 " + p("hiss.wav") + " synth 60 whitenoise vol 0.01",
        "sox -m -v 0.7079 " + p("long.wav") + " -v 1 " + p("hiss.wav") + " " + p("quieter.wav"),
        "ffmpeg -loglevel error -y -i " + p("long.wav") + " -b:a 192k " + p("long.mp3"),
        "sox " + p("long.wav") + " -r 44100 " + p("long44.wav"),
        "sox -R -n -r 48000 -b 16 -c 1 " + p("other.wav") + " synth 30 brownnoise tremolo 3.1 90",
        "sox -n -r 48000 -b 16 -c 1 " + p("silence.wav") + " trim 0 60",
        "sox -n -r 48000 -b 16 -c 2 " + p("silence2.wav") + " trim 0 10",
    };
    for (const auto& c : commands) ASSERT_EQ(test::run(c), 0) << c;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "sox or ffmpeg not installed";
  }

  static std::vector<records::FileRecord> records() {
    // Must keep the order of the enum, since the tests use kLong, kClip and the others as indexes
    // into the records and the results. The id is one above the position: long.wav is at 0 with id
    // 1.
    const std::vector<Planted> planted = {
        {"long.wav", "1:00.000"}, {"clip.wav", "0:05.000"},  {"quieter.wav", "1:00.000"},
        {"long.mp3", "1:00.000"}, {"long44.wav", "1:00.000"}, {"other.wav", "0:30.000"},
        {"silence.wav", "1:00.000"}, {"silence2.wav", "0:10.000"}};
    std::vector<records::FileRecord> out;
    for (std::size_t i = 0; i < planted.size(); ++i) {
      records::FileRecord r;
      r.path = (dir_->path() / planted[i].name).string();
      r.duration = planted[i].duration;
      r.id = i + 1;
      r.channels = planted[i].name == "silence2.wav" ? 2 : 1;
      r.samplerate = planted[i].name == "long44.wav" ? 44100 : 48000;
      out.push_back(std::move(r));
    }
    return out;
  }

  static ContentScanResult scan(const std::vector<records::FileRecord>& recs, store::Pool* pool,
                                AudioScanMode mode, std::uint64_t weak_bits) {
    std::atomic<bool> cancel{false};
    ContentScanOptions options;
    options.batch_size = 3;  // several saves in one scan
    options.weak_bits = weak_bits;
    auto out = scan_audio_content(recs, "Similarity Search", cancel, options, pool, mode);
    // If a message came back instead of a result, this check fails and std::get then throws
    // std::bad_variant_access, so the test stops rather than going on with an empty result.
    EXPECT_TRUE(std::holds_alternative<ContentScanResult>(out));
    return std::get<ContentScanResult>(std::move(out));
  }

  static test::TempDir* dir_;
};

test::TempDir* ContentScan::dir_ = nullptr;

TEST_F(ContentScan, SimilarCopiesAndTheClipAreFoundAndSilenceMatchesNothing) {
  const auto recs = records();
  ContentScanResult r = scan(recs, nullptr, AudioScanMode::Fingerprints, 8);
  // Six files with sound and the two silent ones make up the eight records.
  EXPECT_EQ(r.counts.computed, 6U);
  EXPECT_EQ(r.counts.unusable, 2U);  // the two silent files
  EXPECT_FALSE(r.record_fingerprints[kSilence]);
  // Store closed: the verdicts and outlines come back in memory.
  ASSERT_EQ(r.dual_mono_codes.size(), kCount);
  EXPECT_EQ(r.dual_mono_codes[kLong], 255);  // one channel: no verdict
  EXPECT_TRUE(r.level_outlines[kLong] && !r.level_outlines[kLong]->empty());

  std::atomic<bool> cancel{false};
  // The fingerprints are moved out here, so r.record_fingerprints must not be read after this
  // call.
  const auto groups = similarity_search(std::move(r.record_fingerprints), 2, true, nullptr, 0.35, {}, cancel);
  // other.wav and both silences stay out; the two silent files don't form a group of their own
  // either.
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{kLong, kQuieter, kMp3, kRate44}));
  ASSERT_EQ(groups[0].clips.size(), 1U);
  EXPECT_EQ(groups[0].clips[0].clip, kClip);
  // The clip was cut with "trim 20 5", so it begins at second 20; the result may be 50 ms off
  // either way.
  EXPECT_NEAR(groups[0].clips[0].seconds, 20.0, 0.05);
}

TEST_F(ContentScan, ExactSearchGroupsOnlyIdenticalAudio) {
  auto recs = records();
  records::FileRecord copy = recs[kLong];
  // FLAC is lossless, so this copy has another container but the same samples as long.wav.
  const auto copy_path = dir_->path() / "copy of long.flac";
  ASSERT_EQ(test::run("sox '" + recs[kLong].path + "' '" + copy_path.string() + "'"), 0);
  copy.path = copy_path.string();
  copy.id = 99;
  recs.push_back(copy);
  ContentScanResult r = scan(recs, nullptr, AudioScanMode::Checksums, 0);
  // Every record is given the same duration text, even the 5 second clip, so the durations can't
  // be what keeps them apart.
  const auto groups = group_by_audio_hash(r.audio_hashes, std::vector<std::string>(recs.size(), "1:00.000"));
  // The MP3, the resampled and the louder copies differ in their samples.
  ASSERT_EQ(groups.size(), 1U);
  // The copy was pushed after the eight planted records, so its position is 8, which is kCount.
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{kLong, kCount}));
}

TEST_F(ContentScan, SecondScanOfUnchangedFilesDecodesNothing) {
  test::TempDir store_dir;
  auto store = store::open_orvan_at(store_dir / "orvan.sqlite");
  const auto recs = records();
  // Saves both kinds of result, which lets the checksum-only third scan reuse these rows.
  const ContentScanResult first = scan(recs, store.pool.get(), AudioScanMode::FingerprintsAndChecksums, 0);
  EXPECT_EQ(first.counts.computed + first.counts.unusable, kCount);
  const ContentScanResult second = scan(recs, store.pool.get(), AudioScanMode::FingerprintsAndChecksums, 0);
  EXPECT_EQ(second.counts.computed, 0U);
  // The unusable verdict is saved as well: the silent files now count among the 8 reused and are
  // not tried again.
  EXPECT_EQ(second.counts.unusable, 0U);
  EXPECT_EQ(second.counts.reused, kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(second.audio_hashes[i], first.audio_hashes[i]) << i;
    EXPECT_EQ(second.record_fingerprints[i].has_value(), first.record_fingerprints[i].has_value()) << i;
    if (first.record_fingerprints[i])
      EXPECT_EQ(second.record_fingerprints[i]->subs, first.record_fingerprints[i]->subs) << i;
  }
  // A changed file is read again, the others still reused.
  ASSERT_EQ(test::run("sox -R -n -r 48000 -b 16 -c 1 '" + recs[kOther].path + "' synth 31 brownnoise"), 0);
  // One second more at 48,000 samples of 2 bytes makes other.wav 96,000 bytes larger, so its size
  // changes even if its time stamp did not.
  const ContentScanResult third = scan(recs, store.pool.get(), AudioScanMode::Checksums, 0);
  EXPECT_EQ(third.counts.computed, 1U);
  EXPECT_EQ(third.counts.reused, kCount - 1);
  store.pool->close();
}

TEST_F(ContentScan, SavedResultsFollowAMovedFolder) {
  test::TempDir lib;
  std::filesystem::create_directories(lib / "Rain");
  for (const char* name : {"long.wav", "clip.wav"})
    std::filesystem::copy_file(dir_->path() / name, lib / "Rain" / name);
  test::TempDir store_dir;
  auto store = store::open_orvan_at(store_dir / "orvan.sqlite");
  const auto recs_in = [&](const char* folder) {
    std::vector<records::FileRecord> recs(2);
    recs[0].path = (lib / folder / "long.wav").string();
    recs[1].path = (lib / folder / "clip.wav").string();
    recs[0].channels = recs[1].channels = 1;
    return recs;
  };
  EXPECT_EQ(scan(recs_in("Rain"), store.pool.get(), AudioScanMode::Fingerprints, 0).counts.computed, 2U);
  std::filesystem::rename(lib / "Rain", lib / "Rain (old)");
  const ContentScanResult moved = scan(recs_in("Rain (old)"), store.pool.get(), AudioScanMode::Fingerprints, 0);
  EXPECT_EQ(moved.counts.computed, 0U);
  EXPECT_EQ(moved.counts.reused, 2U);
  EXPECT_TRUE(moved.record_fingerprints[0]);
  // The old rows are gone: only the new paths hold saved rows.
  {
    // The inner block ends conn's life before the pool is closed.
    auto conn = store.pool->acquire();
    // The slash after Rain matters: without it the pattern would also match the rows under "Rain
    // (old)".
    EXPECT_EQ(conn->query_int("SELECT count(*) FROM files WHERE path LIKE '%/Rain/%'"), 0);
    EXPECT_EQ(conn->query_int("SELECT count(*) FROM files WHERE path LIKE '%/Rain (old)/%'"), 2);
  }
  store.pool->close();
}

// A vanished file and a new one of the same size, time and name are not the
// same file unless their content says so: the new file is read afresh and
// is not grouped with a real copy of the old sound. A row saved before block
// hashes were kept follows no file either.
TEST_F(ContentScan, SavedResultsFollowAMovedFileOnlyWhenItIsThatFile) {
  test::TempDir lib;
  for (const char* folder : {"old", "new", "copies"}) std::filesystem::create_directories(lib / folder);
  // A failed ASSERT in a lambda leaves the lambda, not the test. If a file is missing, file_size
  // below throws and ends the test.
  const auto sox = [&](const std::string& what, const std::filesystem::path& to) {
    ASSERT_EQ(test::run("sox -R -n -r 48000 -b 16 -c 1 '" + to.string() + "' synth 3 " + what), 0);
  };
  sox("pinknoise tremolo 2.3 70", lib / "old" / "Door.wav");
  sox("brownnoise tremolo 4.1 60", lib / "Door B.wav");
  // Both hold 3 s of 16-bit mono at 48 kHz, which is 3 * 48000 * 2 = 288,000 bytes of samples. The
  // swap below relies on the equal size, as the new file must differ from the old one in content
  // alone.
  ASSERT_EQ(std::filesystem::file_size(lib / "old" / "Door.wav"), std::filesystem::file_size(lib / "Door B.wav"));
  std::filesystem::copy_file(lib / "old" / "Door.wav", lib / "copies" / "Door copy.wav");
  test::TempDir store_dir;
  auto store = store::open_orvan_at(store_dir / "orvan.sqlite");
  const auto recs_of = [&](const std::vector<std::filesystem::path>& paths) {
    std::vector<records::FileRecord> recs(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      recs[i].path = paths[i].string();
      recs[i].id = i + 1;
      recs[i].channels = 1;
    }
    return recs;
  };
  const auto exact_groups = [&](const ContentScanResult& r) {
    return group_by_audio_hash(r.audio_hashes, std::vector<std::string>(r.audio_hashes.size(), "0:03.000"));
  };
  const ContentScanResult first =
      scan(recs_of({lib / "old" / "Door.wav", lib / "copies" / "Door copy.wav"}), store.pool.get(),
           AudioScanMode::Checksums, 0);
  ASSERT_EQ(exact_groups(first).size(), 1U);  // the copy is a real copy

  // Another sound of the same size takes the vanished file's name and time.
  std::filesystem::rename(lib / "Door B.wav", lib / "new" / "Door.wav");
  // touch -r copies the old file's time, so it has to run before that file is removed.
  ASSERT_EQ(test::run("touch -r '" + (lib / "old" / "Door.wav").string() + "' '" + (lib / "new" / "Door.wav").string() + "'"), 0);
  std::filesystem::remove(lib / "old" / "Door.wav");
  const auto second_recs = recs_of({lib / "new" / "Door.wav", lib / "copies" / "Door copy.wav"});
  const ContentScanResult second = scan(second_recs, store.pool.get(), AudioScanMode::Checksums, 0);
  EXPECT_EQ(second.counts.reused, 1U);  // the copy only; the new file was read
  ASSERT_TRUE(second.audio_hashes[0] && second.audio_hashes[1]);
  EXPECT_NE(*second.audio_hashes[0], *second.audio_hashes[1]);
  EXPECT_TRUE(exact_groups(second).empty());
  {
    auto conn = store.pool->acquire();
    // Had the row been followed, it would carry the new path and the count would be 0.
    EXPECT_EQ(conn->query_int("SELECT count(*) FROM files WHERE path LIKE '%/old/Door.wav'"), 1);  // not followed
  }

  // The real file moved: followed without reading it.
  std::filesystem::create_directories(lib / "moved");
  std::filesystem::rename(lib / "new" / "Door.wav", lib / "moved" / "Door.wav");
  const ContentScanResult third =
      scan(recs_of({lib / "moved" / "Door.wav", lib / "copies" / "Door copy.wav"}), store.pool.get(),
           AudioScanMode::Checksums, 0);
  EXPECT_EQ(third.counts.reused, 2U);
  // Compared with the second scan, because that is where this content was read and hashed.
  EXPECT_EQ(third.audio_hashes[0], second.audio_hashes[0]);

  // A row saved without a block hash (before they were kept) is not followed.
  store.pool->acquire()->exec("UPDATE files SET block_hash = NULL");
  std::filesystem::rename(lib / "moved" / "Door.wav", lib / "new" / "Door.wav");
  const ContentScanResult fourth =
      scan(recs_of({lib / "new" / "Door.wav", lib / "copies" / "Door copy.wav"}), store.pool.get(),
           AudioScanMode::Checksums, 0);
  // The copy kept its path, so its row still serves without a block hash. The moved file is read
  // again and gives the hash it had before.
  EXPECT_EQ(fourth.counts.reused, 1U);
  EXPECT_EQ(fourth.audio_hashes[0], second.audio_hashes[0]);
  store.pool->close();
}

TEST_F(ContentScan, MissingFilesAreReportedNotRead) {
  // These files are never created, so the scan answers with a message in place of a result.
  std::vector<records::FileRecord> recs(2);
  recs[0].path = (dir_->path() / "gone-1.wav").string();
  recs[1].path = (dir_->path() / "gone-2.wav").string();
  std::atomic<bool> cancel{false};
  auto out = scan_audio_content(recs, "Similarity Search", cancel, {}, nullptr, AudioScanMode::Checksums);
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out),
            "None of the 2 files in this database could be found, so their audio couldn't be compared.\n\nIs the "
            "drive that holds them connected?");
  // The real records are used from here on, so the answer can't come from missing files: the flag
  // set beforehand decides it.
  cancel = true;
  out = scan_audio_content(records(), "Similarity Search", cancel, {}, nullptr, AudioScanMode::Checksums);
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "Aborted");
}

TEST(RemainingTime, TextByFractionAndElapsed) {
  struct Case {
    double f, elapsed;
    const char* text;
  };
  // The times agree with elapsed * (1 - f) / f: 90 s at one half leaves 90 s, shown as 2 min, and
  // 1000 s at 0.1 leaves 9000 s, which is 2.5 h. The text is empty after 4 s, at a fraction of
  // 0.005 and at the end.
  for (const Case c : {Case{0.5, 4.0, ""}, Case{0.005, 100.0, ""}, Case{0.5, 30.0, " \u00b7 under a minute left"},
                       Case{0.5, 90.0, " \u00b7 about 2 min left"}, Case{0.1, 1000.0, " \u00b7 about 2.5 h left"},
                       Case{1.0, 100.0, ""}})
    EXPECT_EQ(remaining_time_text(c.f, c.elapsed), c.text) << c.f << " " << c.elapsed;
}

TEST(AudioHashBytes, LowHalfFirstLittleEndian) {
  const AudioHash h{0x0102030405060708ULL, 0x1112131415161718ULL};
  // The second initialiser fills the first eight bytes, and each half has its lowest byte in
  // front: 0x1112131415161718 starts with 0x18.
  const std::vector<std::uint8_t> expected = {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
                                              0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(audio_hash_bytes(h), expected);
  EXPECT_EQ(audio_hash_from_bytes(expected), h);
  // Three bytes can't hold the 16 of a hash, so no value comes back.
  EXPECT_FALSE(audio_hash_from_bytes({1, 2, 3}));
}

}  // namespace
}  // namespace orvane::analysis
