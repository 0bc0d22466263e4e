// Replacing audio files through a temporary file, and per-file isolation of
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/file_isolation.h"
#include "audio/safe_write.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::error_of;
namespace fs = std::filesystem;
using orvane::test::Bytes;

namespace {


// Sorted because directory iteration has no fixed order. Names that begin with a dot are included,
// so a temporary file left behind would show up in the comparisons.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two channels of two frames. The sample values are exact in 24 bits (0.5 is 4194304 of 8388608),
// so a test can compare the decoded samples for equality.
AudioFile stereo_file(const fs::path& path) {
  AudioFile f;
  f.path = path;
  f.buffer = AudioBuffer{{{0.5f, -0.5f}, {0.25f, 0.f}}, 44100, 2, SampleFormat::Int24};
  return f;
}

}  // namespace

TEST(TempPath, NamesTheFileBesideTheTarget) {
  std::string pid = std::to_string(::getpid());
  fs::path a = temp_path_for("/a/b/Take 1.wav");
  fs::path b = temp_path_for("/a/b/Take 1.wav");
  EXPECT_EQ(a.parent_path(), "/a/b");
  std::string name = a.filename().string();
  ASSERT_TRUE(name.starts_with(".Take 1.velcodex-" + pid + "-")) << name;
  ASSERT_TRUE(name.ends_with(".wav"));
  auto counter = [&](const fs::path& p) {
    std::string n = p.filename().string();
    auto dash = n.rfind('-');
    // Takes the digits between the last dash and the four characters of ".wav": the length is size
    // - (dash + 1) - 4. It therefore works only for names with that extension.
    return std::stoull(n.substr(dash + 1, n.size() - dash - 5));
  };
  // Consecutive calls number their names one apart, which the planted link test below uses to
  // predict the coming names.
  EXPECT_EQ(counter(b), counter(a) + 1);
  EXPECT_TRUE(temp_path_for("/a/b/noise").filename().string().starts_with(".noise.velcodex-" + pid));
  std::string bare = temp_path_for("/a/b/noise").filename().string();
  EXPECT_TRUE(std::all_of(bare.begin() + std::ptrdiff_t(bare.rfind('-')) + 1, bare.end(),
                          [](char c) { return c >= '0' && c <= '9'; }))
      << bare;
  // A bare file name has no parent directory, so the temporary file goes to the system's temporary
  // directory.
  EXPECT_EQ(temp_path_for("x.flac").parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(temp_path_for("/a/.hidden").filename().string().starts_with("..hidden.velcodex-"));
}

TEST(WriteAudioFile, ReplacesTheTargetWithEncodedAudioAndMetadata) {
  orvane::test::TempDir dir;
  auto target = dir / "out.wav";
  orvane::test::write_bytes(target, Bytes(100, 7));
  AudioFile f = stereo_file(target);
  f.metadata = AudioMetadata{};
  f.metadata->set("USER_SHOW", "Storms");
  f.metadata->sample_rate = 1;  // replaced from the buffer
  write_audio_file(f, target);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
  WavCodec wav;
  auto buf = wav.decode_file(target.string());
  EXPECT_EQ(buf.sample_format, SampleFormat::Int24);
  EXPECT_EQ(buf.samples[0][0], 0.5f);
  auto md = wav.read_metadata(target.string());
  EXPECT_EQ(md.get("TAG_Show"), "Storms");
  EXPECT_EQ(md.sample_rate, 44100u);
  EXPECT_EQ(md.bits_per_sample, 24);
}

TEST(WriteAudioFile, EncoderFailureLeavesTargetAndNoTemporaryFile) {
  orvane::test::TempDir dir;
  auto target = dir / "keep.wav";
  Bytes original(64, 3);
  orvane::test::write_bytes(target, original);
  AudioFile f;
  f.path = target;
  f.metadata = AudioMetadata{};
  // The buffer was never set, so encoding fails; the next two checks show that the old bytes
  // remain and no temporary file is left.
  EXPECT_EQ(error_of([&] { write_audio_file(f, target); }), "Cannot encode None AudioBuffer");
  EXPECT_EQ(orvane::test::read_bytes(target), original);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"keep.wav"});
  EXPECT_EQ(error_of([&] { write_audio_file(f, dir / "x.mp3"); }),
            "No codec found for extension: mp3");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"keep.wav"});
}

TEST(WriteAudioFile, NeverWritesThroughAPlantedLink) {
  orvane::test::TempDir dir;
  auto victim = dir / "victim.txt";
  orvane::test::write_bytes(victim, orvane::test::bytes_of("precious"));
  auto target = dir / "t.wav";
  // The next temporary names, each a link to the victim.
  fs::path probe = temp_path_for(target);
  std::string base = probe.filename().string();
  auto dash = base.rfind('-');
  // The probe used up one number, so the write starts at the following one. stoull stops at the
  // dot, so the extension needs no trimming.
  std::uint64_t next = std::stoull(base.substr(dash + 1)) + 1;
  // Links are planted on three names in a row, so merely moving on to the next number once or
  // twice does not avoid them. Opening one of them for writing would overwrite the victim's text.
  for (std::uint64_t n = next; n < next + 3; ++n)
    fs::create_symlink(victim, dir / (base.substr(0, dash + 1) + std::to_string(n) + ".wav"));
  write_audio_file(stereo_file(target), target);
  EXPECT_EQ(orvane::test::read_bytes(victim), orvane::test::bytes_of("precious"));
  EXPECT_EQ(WavCodec().decode_file(target.string()).channels, 2);
}

TEST(WriteAudioFile, FailedRenameLeavesTargetAlone) {
  orvane::test::TempDir dir;
  auto target = dir / "folder.wav";
  // A file cannot be renamed over a directory, so the encoding succeeds and the failure comes at
  // the last step. The temporary file must still be removed.
  fs::create_directory(target);
  orvane::test::write_bytes(target / "inside", Bytes(3, 1));
  EXPECT_NE(error_of([&] { write_audio_file(stereo_file(target), target); }), "(no error)");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"folder.wav"});
}

TEST(WriteAudioFile, RenameAcrossFileSystemsFallsBackToACopyBesideTheTarget) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  orvane::test::TempDir dir;
  std::string shm_template = "/dev/shm/orvane-test-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
  // buffer and the path is built afterwards.
  ASSERT_NE(::mkdtemp(shm_template.data()), nullptr);
  fs::path shm = shm_template;
  // Destroyed after the TMPDIR override and before the test directory, as it is declared between
  // them. It leaves that directory before it is deleted, and the error_code keeps the removal from
  // throwing in a destructor.
  struct Restore {
    fs::path cwd = fs::current_path();
    fs::path shm;
    ~Restore() {
      fs::current_path(cwd);
      std::error_code ec;
      fs::remove_all(shm, ec);
    }
  } restore{fs::current_path(), shm};
  // The bare target name makes temp_path_for use the system's temporary directory, which follows
  // TMPDIR. The file thus starts on /dev/shm, and a plain rename cannot move it to another file
  // system.
  orvane::test::ScopedEnv tmpdir("TMPDIR", shm.string());
  fs::current_path(dir.path());
  orvane::test::write_bytes(dir / "bare.wav", Bytes(10, 1));
  write_audio_file(stereo_file("bare.wav"), "bare.wav");  // temporary file in /dev/shm
  EXPECT_EQ(WavCodec().decode_file((dir / "bare.wav").string()).channels, 2);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"bare.wav"});
  EXPECT_TRUE(listing(shm).empty());
}

TEST(FileIsolation, TurnsFaultsIntoPerFileErrors) {
  auto ok = run_isolated("/a.wav", [] { return 5; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 5);
  // The return type is spelled out because a body that only throws would be deduced as void. An
  // AudioError keeps its message as it is, while other exceptions get the internal error prefix,
  // and a thrown value that is no exception is reported as unknown.
  auto expected = run_isolated("/a.wav", []() -> int { throw AudioError("no audio decoded"); });
  EXPECT_EQ(expected.error(), "no audio decoded");
  auto fault = run_isolated("/a.wav", [] { throw std::out_of_range("vector index"); });
  EXPECT_FALSE(fault.ok());
  EXPECT_EQ(fault.error(), "Orvane hit an internal error on this file: vector index");
  auto unknown = run_isolated("/a.wav", [] { throw 42; });
  EXPECT_EQ(unknown.error(), "Orvane hit an internal error on this file: unknown error");
}
