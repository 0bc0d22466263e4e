// Playback through the machine's real output. Without a sound card that is
// ALSA's "null" device, reached by the fall-back over the device list: the
// files really play, in real time, and their positions advance.
#include "playback/audio_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "playback/playback_commands.h"
#include "playback/playback_error.h"
#include "playback_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::playback {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::tone;
using test::write_audio;

// Flattens a reply to one string, so a single EXPECT_EQ checks both its kind and its text. The
// "error: " prefix keeps a failure from passing for an ordinary message with the same words.
std::string text_of(const AudioResponse& r) {
  if (const auto* m = std::get_if<MessageReply>(&r)) return m->text;
  if (const auto* e = std::get_if<ErrorReply>(&r)) return "error: " + e->text;
  return "(position)";
}

// An empty result means that nothing is current. A reply of another kind makes std::get throw,
// which fails the test instead of looking like silence.
std::optional<PlaybackPosition> position(AudioManager& m) {
  AudioResponse r = m.request(PositionCommand{});
  return std::get<PositionReply>(r).position;
}

// All tests of the suite share one manager, one directory and one 3-second file, so each must
// leave the manager stopped for the next.
class Playback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    manager_ = new AudioManager(open_default_output);
    dir_ = new TempDir;
    wav_ = write_audio(*dir_ / "tone.wav", tone(3.0, 44'100, 2)).string();
  }
  static void TearDownTestSuite() {
    // The manager goes before the directory that holds the files it plays.
    delete manager_;
    delete dir_;
  }
  // Runs even when an ASSERT has ended the test early, so no playback leaks into the next one.
  // With nothing playing the stop is only answered with a message.
  void TearDown() override { manager_->request(StopCommand{}); }

  static AudioManager* manager_;
  static TempDir* dir_;
  static std::string wav_;
};
AudioManager* Playback::manager_ = nullptr;
TempDir* Playback::dir_ = nullptr;
std::string Playback::wav_;

TEST_F(Playback, PlaysInRealTimeAndStops) {
  AudioManager& m = *manager_;
  EXPECT_EQ(text_of(m.request(StopCommand{})), "No audio is playing");
  EXPECT_FALSE(position(m));
  EXPECT_EQ(text_of(m.request(PlayCommand{wav_, 0})), "Playing audio: " + wav_);
  // The bounds below are wide around these 0.6 s: 0.4 s less for a slow start of the output, 0.6 s
  // more for a busy machine that wakes the test late.
  std::this_thread::sleep_for(600ms);
  auto p = position(m);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, wav_);
  EXPECT_TRUE(p->playing);
  EXPECT_GT(p->seconds, 0.2) << "the position advances";
  EXPECT_LT(p->seconds, 1.2) << "no faster than real time";
  EXPECT_EQ(text_of(m.request(StopCommand{})), "Audio stopped");
  // The second stop shows that the first one dropped the playback and did not merely pause it.
  EXPECT_EQ(text_of(m.request(StopCommand{})), "No audio is playing");
  EXPECT_FALSE(position(m));
}

TEST_F(Playback, StartAndSeekPositions) {
  AudioManager& m = *manager_;
  ASSERT_EQ(text_of(m.request(PlayCommand{wav_, 1.25})), "Playing audio: " + wav_);
  auto p = position(m);
  ASSERT_TRUE(p);
  // The position counts from the start of the file, not from where playback began, so it can't be
  // below 1.25 even right after the start.
  EXPECT_GE(p->seconds, 1.25);
  EXPECT_LT(p->seconds, 1.25 + 0.5);
  EXPECT_EQ(text_of(m.request(SeekCommand{2.0})), "Seeked");
  p = position(m);
  EXPECT_GE(p->seconds, 2.0);
  EXPECT_LT(p->seconds, 2.5);
  std::this_thread::sleep_for(300ms);
  // Nominally 2.0 + 0.3 = 2.3 s; the bound leaves 0.2 s for the output to take up the new place.
  EXPECT_GT(position(m)->seconds, 2.1) << "target + elapsed time";
  EXPECT_EQ(text_of(m.request(SeekCommand{-4})), "Seeked");
  EXPECT_LT(position(m)->seconds, 0.5) << "a negative target seeks to 0";
  m.request(StopCommand{});
  ASSERT_EQ(text_of(m.request(PlayCommand{wav_, -3})), "Playing audio: " + wav_);
  EXPECT_LT(position(m)->seconds, 0.5) << "a negative start plays from the beginning";
}

TEST_F(Playback, EveryFormatStreamsAndSeeks) {
  AudioManager& m = *manager_;
  std::vector<std::string> files;
  // Six channels at 48 kHz, unlike the stereo 44.1 kHz file of the fixture. The MP3 is added only
  // where ffmpeg is found, because write_audio needs it for the conversion.
  for (const char* name : {"f.flac", "f.wv", "f.aif"}) files.push_back(write_audio(*dir_ / name, tone(3.0, 48'000, 6)).string());
  if (test::have_tool("ffmpeg")) files.push_back(write_audio(*dir_ / "f.mp3", tone(3.0, 44'100, 2)).string());
  for (const auto& f : files) {
    ASSERT_EQ(text_of(m.request(PlayCommand{f, 1.0})), "Playing audio: " + f);
    std::this_thread::sleep_for(200ms);
    auto p = position(m);
    ASSERT_TRUE(p) << f;
    EXPECT_TRUE(p->playing) << f;
    EXPECT_GT(p->seconds, 1.05) << f;
    EXPECT_EQ(text_of(m.request(SeekCommand{0.5})), "Seeked") << f;
    // The position was already past 1.05, so a value under 1.0 can only come from the seek
    // backwards.
    EXPECT_LT(position(m)->seconds, 1.0) << f;
  }
}

TEST_F(Playback, ThePlaybackThatEndsStaysCurrent) {
  AudioManager& m = *manager_;
  const std::string short_file = write_audio(*dir_ / "short.wav", tone(0.25, 44'100, 1)).string();
  ASSERT_EQ(text_of(m.request(PlayCommand{short_file, 0})), "Playing audio: " + short_file);
  // Long enough for the 0.25 s of sound plus 0.65 s for the output to run dry and the end to be
  // noticed.
  std::this_thread::sleep_for(900ms);
  auto p = position(m);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->playing);
  EXPECT_EQ(p->path, short_file);
  EXPECT_NEAR(p->seconds, 0.25, 0.02);
  // An ended playback still answers a position request but can't be moved: a seek does not start
  // it again.
  EXPECT_EQ(text_of(m.request(SeekCommand{0.1})), "Nothing playing");
  EXPECT_TRUE(position(m)) << "the seek changed nothing";

  // A start past the end: nothing to play, the position is the file's length.
  ASSERT_EQ(text_of(m.request(PlayCommand{short_file, 9.0})), "Playing audio: " + short_file);
  // The play command is answered as a success even when no samples are left, so the end shows only
  // a little later.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(position(m)->playing);
}

TEST_F(Playback, PlayingAnotherFileReplacesTheFirstAndAFailureLeavesNothing) {
  AudioManager& m = *manager_;
  const std::string other = write_audio(*dir_ / "other.flac", tone(2.0, 44'100, 1)).string();
  ASSERT_EQ(text_of(m.request(PlayCommand{wav_, 0})), "Playing audio: " + wav_);
  // No stop comes between the two plays: the second one alone must replace the first.
  ASSERT_EQ(text_of(m.request(PlayCommand{other, 0})), "Playing audio: " + other);
  EXPECT_EQ(position(m)->path, other);
  const std::string missing = (*dir_ / "missing.wav").string();
  EXPECT_EQ(text_of(m.request(PlayCommand{missing, 0})),
            "error: Failed to open file: No such file or directory (os error 2)");
  // The failed play has also dropped other.flac, which was current until then; it does not carry
  // on behind the error.
  EXPECT_FALSE(position(m));
  // This file can be opened, so the failure comes from decoding. Only the start of the text is
  // compared, since the rest is the decoder's own wording.
  test::write_file(*dir_ / "noise.mp3", std::string(2048, 'z'));
  const std::string text = text_of(m.request(PlayCommand{(*dir_ / "noise.mp3").string(), 0}));
  EXPECT_EQ(text.rfind("error: Failed to decode audio: ", 0), 0u) << text;
}

TEST_F(Playback, CommandTextsAndPositionJson) {
  AudioManager& m = *manager_;
  EXPECT_EQ(send_audio_command(m, StopCommand{}), "No audio is playing");
  EXPECT_EQ(send_audio_command(m, PositionCommand{}), "");
  // Here a failure is thrown, whereas request() hands it back as an ErrorReply, as the missing
  // file in the test above shows.
  EXPECT_THROW(send_audio_command(m, PlayCommand{"/nonexistent/x.wav", 0}), PlaybackError);
  EXPECT_EQ(position_json(std::nullopt), "null");
  EXPECT_EQ(position_json(PlaybackPosition{"/a b.wav", 1.5, true}),
            R"({"path":"/a b.wav","seconds":1.5,"playing":true})");
  // A name that is not UTF-8 goes to the page in the form that keeps its
  // bytes, the one the page sent to play it.
  EXPECT_EQ(position_json(PlaybackPosition{"/Caf\xE9.wav", 0, false}),
            "{\"path\":\"/Caf\xEF\xBF\xBD.wav\\u00002f436166e92e776176\",\"seconds\":0.0,\"playing\":false}");
}

TEST_F(Playback, PlaysAFileWhoseNameIsNotUtf8) {
  AudioManager& m = *manager_;
  const std::filesystem::path latin1 = *dir_ / "\xE9t\xE9 tone.wav";
  std::filesystem::copy_file(wav_, latin1, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(text_of(m.request(PlayCommand{latin1.native(), 1.0})), "Playing audio: " + latin1.native());
  auto p = position(m);
  ASSERT_TRUE(p);
  // The manager reports the path byte for byte; the replaced form exists only in the JSON.
  EXPECT_EQ(p->path, latin1.native());
  EXPECT_GE(p->seconds, 1.0);
  EXPECT_EQ(text_of(m.request(StopCommand{})), "Audio stopped");
}

TEST(PlaybackWithoutOutput, EveryCommandFailsOnceTheThreadHasEnded) {
  AudioManager m([]() -> std::unique_ptr<AudioOutput> { throw PlaybackError("no device here"); });
  std::string first;
  try {
    m.request(StopCommand{});
  } catch (const PlaybackError& e) {
    first = e.what();
  }
  // Which text comes depends on timing: the command may be queued before the thread ends and get
  // no answer, or arrive when it is already gone. After this first failure only the second case is
  // left, so the loop below expects one exact text.
  EXPECT_TRUE(first == "No response from audio thread" || first == "Audio thread disconnected") << first;
  for (AudioCommand c : {AudioCommand{PlayCommand{"/x.wav", 0}}, AudioCommand{PositionCommand{}}}) {
    try {
      m.request(c);
      ADD_FAILURE() << "answered";
    } catch (const PlaybackError& e) {
      EXPECT_STREQ(e.what(), "Audio thread disconnected");
    }
  }
}

}  // namespace
}  // namespace orvane::playback
