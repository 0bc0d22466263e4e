/*
 * Checks waveform outlines at three levels: waveform_task reading one file, answer_waveform with
 * its cache in front of it, and the text that goes in and out of the command. The tests write
 * generated tones or damaged files into a temporary directory, ask for an outline, then check
 * lanes, length, trim preview or error text. A request carries a number that is held against a
 * shared counter, and it is given up when the counter has moved past it. The cache tests reuse one
 * cache and one counter over several calls, so the order of those calls matters.
 */
#include "playback/waveform_task.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/command_args.h"
#include "core/command_table.h"
#include "core/json_read.h"
#include "core/repeated_members.h"
#include "playback/waveform_commands.h"
#include "playback/waveform_json.h"
#include "playback_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::playback {
namespace {

using test::TempDir;
using test::tone;
using test::write_audio;

// The highest peak of a lane's later half, where every fixture plays its tone.
int loudest(const WaveformLane& lane) {
  // The lane must have at least one bin, or the end iterator would be dereferenced. With 2,043
  // bins the search starts at index 1,021.
  return *std::max_element(lane.max.begin() + std::ptrdiff_t(lane.max.size() / 2), lane.max.end());
}

// The request number and the counter are both 7, so the request counts as current and runs to its
// end.
audio::FileOutcome<Waveform> run_task(const std::string& path, std::optional<TrimRequest> trim = {}) {
  std::atomic<std::uint64_t> counter{7};
  return waveform_task(path, trim, 7, counter);
}

TEST(WaveformTask, EveryFormatGivesTheSameOutline) {
  TempDir dir;
  // Half a second of silence, then one second of tone, in two channels.
  const auto b = tone(1.5, 44'100, 2, 0.5);
  std::optional<Waveform> first;
  for (const char* name : {"a.wav", "a.aif", "a.flac", "a.wv"}) {
    const auto path = write_audio(dir / name, b);
    auto w = run_task(path.string());
    ASSERT_TRUE(w.ok()) << name << ": " << w.error();
    EXPECT_EQ(w.value().channels, 2u) << name;
    EXPECT_EQ(w.value().sample_rate, 44'100u) << name;
    EXPECT_NEAR(w.value().seconds, 1.5, 1e-9) << name;
    EXPECT_FALSE(w.value().trim) << name;
    // The WAV outline becomes the reference, and the later formats must equal it in every bin with
    // no tolerance.
    if (!first) first = w.value();
    else EXPECT_EQ(w.value().lanes, first->lanes) << name;
  }
  // The first third is silent; the right channel peaks at half the left.
  EXPECT_EQ(first->lanes[0].max.front(), 0);
  // Peaks are on a 16-bit scale: half of 32,768 is 16,384 and a quarter is 8,192. The margin of 40
  // allows for rounding and for samples that fall beside the crest of the wave.
  EXPECT_NEAR(loudest(first->lanes[0]), 16384, 40);
  EXPECT_NEAR(loudest(first->lanes[1]), 8192, 40);
}

// The bin width is the frame count over 2,048, rounded up, and the bin count is the frames over
// that width, rounded up again. Rounding the width up is what keeps a lane from having more than
// 2,048 bins.
TEST(WaveformTask, TheFilesLengthSizesTheBinsOnEveryRoad) {
  TempDir dir;
  // 4 s at 96 kHz: 384,000 frames, 188 frames to a bin (384,000 / 2,048 is
  // 187.5), so 2,043 bins, the last one short.
  const auto b = tone(4.0, 96'000, 1, 1.0);
  for (const char* name : {"a.wav", "a.aif", "a.flac", "a.wv"}) {
    const auto path = write_audio(dir / name, b);
    auto w = run_task(path.string());
    ASSERT_TRUE(w.ok()) << name << ": " << w.error();
    // Stops here if the lane is missing, since the next checks index it.
    ASSERT_EQ(w.value().lanes.size(), 1u) << name;
    EXPECT_EQ(w.value().lanes[0].min.size(), 2'043u) << name;
    EXPECT_EQ(w.value().lanes[0].max.size(), 2'043u) << name;
  }
  // 60 s at 48 kHz: 2,880,000 frames, 1,407 to a bin, 2,047 bins.
  const auto path = write_audio(dir / "minute.wav", tone(60.0, 48'000, 1));
  auto w = run_task(path.string());
  ASSERT_TRUE(w.ok()) << w.error();
  // 2,046 full bins of 1,407 frames cover 2,878,722 frames; the remaining 1,278 make the last,
  // short bin.
  EXPECT_EQ(w.value().lanes[0].min.size(), 2'047u);
  EXPECT_NEAR(w.value().seconds, 60.0, 1e-9);
}

TEST(WaveformTask, Mp3IsReadByTheGeneralDecoder) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg to make the MP3";
  TempDir dir;
  const auto path = write_audio(dir / "a.mp3", tone(1.0, 44'100, 1));
  // Trim settings are sent although this format has no preview: the answer must still carry a trim
  // part, marked unsupported, rather than leave it out or fail.
  auto w = run_task(path.string(), TrimRequest{-60, 0.1, false});
  ASSERT_TRUE(w.ok()) << w.error();
  // MP3 is lossy and coded in blocks with padding, so both length and peak get much wider margins
  // than the lossless files above.
  EXPECT_NEAR(w.value().seconds, 1.0, 0.1);
  EXPECT_NEAR(loudest(w.value().lanes[0]), 16384, 1000);
  ASSERT_TRUE(w.value().trim);
  EXPECT_FALSE(w.value().trim->supported);
}

TEST(WaveformTask, TrimPreviewOnlyForFilesTheTrimProcesses) {
  TempDir dir;
  const auto b = tone(2.0, 8'000, 1, 1.0);
  // The upper-case extension is deliberate: it must be treated as WAV all the same.
  auto wav = run_task(write_audio(dir / "t.WAV", b).string(), TrimRequest{-60, 0.1, false});
  ASSERT_TRUE(wav.ok()) << wav.error();
  ASSERT_TRUE(wav.value().trim);
  EXPECT_TRUE(wav.value().trim->supported);
  // The tone runs to the end of the file, so only the silence before it gives a cut.
  ASSERT_EQ(wav.value().trim->cuts.size(), 1u);
  // The tone's first sample is 0 (sin 0); sound starts at its second frame.
  EXPECT_NEAR(wav.value().trim->cuts[0].first, 0.0, 1e-12);
  // Sound starts at 1.000125 s and the pad keeps 0.1 s before it, so the cut ends at 0.900125 s.
  EXPECT_NEAR(wav.value().trim->cuts[0].second, 1.0 + 1.0 / 8000 - 0.1, 1e-9);

  auto wv = run_task(write_audio(dir / "t.wv", b).string(), TrimRequest{-60, 0.1, false});
  ASSERT_TRUE(wv.ok()) << wv.error();
  ASSERT_TRUE(wv.value().trim);
  EXPECT_FALSE(wv.value().trim->supported);
  EXPECT_TRUE(wv.value().trim->cuts.empty());
  // With nothing cut, the length after trimming is the full length.
  EXPECT_DOUBLE_EQ(wv.value().trim->seconds_after, wv.value().seconds);
}

TEST(WaveformTask, FailuresAreTheFilesErrors) {
  TempDir dir;
  test::write_file(dir / "text.mp3", std::string(4096, 'x'));
  // The leading RIFF is enough for the file to be recognized, so it fails later, in decoding,
  // while the plain text above is turned away at recognition.
  test::write_file(dir / "text.wav", "RIFF but not really a wave file at all, just some text");
  test::write_file(dir / "empty.ogg", "");
  struct Case {
    std::string path;
    std::string prefix;
  };
  for (const Case& c : {Case{(dir / "missing.ogg").string(), "could not open: "},
                        Case{(dir / "text.mp3").string(), "unrecognized format: "},
                        Case{(dir / "text.wav").string(), "could not decode: "},
                        Case{(dir / "empty.ogg").string(), "unrecognized format: "}}) {
    auto w = run_task(c.path);
    ASSERT_FALSE(w.ok()) << c.path;
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(w.error().rfind(c.prefix, 0), 0u) << c.path << ": " << w.error();
  }
}

TEST(WaveformTask, ACutShortFileShowsWhatIsThere) {
  TempDir dir;
  const auto path = write_audio(dir / "cut.flac", tone(3.0, 44'100, 2));
  // Half the bytes need not hold half of the 3 s, because FLAC frames vary in size, hence the
  // loose bounds below. The upper one also shows that the length comes from what could be read,
  // not from the 3 s first written.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  auto w = run_task(path.string());
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_GT(w.value().seconds, 0.5);
  EXPECT_LT(w.value().seconds, 2.5);
}

TEST(WaveformTask, AnObsoleteRequestEndsCancelled) {
  TempDir dir;
  // The counter stands at 8 while the request is number 7, so a newer request has already been
  // made.
  std::atomic<std::uint64_t> counter{8};
  for (const char* name : {"c.wav", "c.mp3", "c.wv"}) {
    // Only the MP3 needs the tool; the other formats are still checked. The conversion to a string
    // makes this compare text, not pointers.
    if (std::string(name) == "c.mp3" && !test::have_tool("ffmpeg")) continue;
    const auto path = write_audio(dir / name, tone(1.0, 44'100, 1));
    auto w = waveform_task(path.string(), std::nullopt, 7, counter);
    ASSERT_FALSE(w.ok()) << name;
    EXPECT_EQ(w.error(), "cancelled") << name;
  }
}

// ---------------------------------------------------------------- command

struct Requests {
  WaveformCache cache;
  // Goes up by one for each ask, whether it is a hit, a fresh read or a failure.
  std::atomic<std::uint64_t> generation{0};
  audio::FileOutcome<Waveform> ask(const std::filesystem::path& p, std::optional<TrimRequest> trim = {}) {
    return answer_waveform({p.string(), trim}, cache, generation);
  }
};

TEST(WaveformCommand, RepeatedRequestsComeFromTheCache) {
  TempDir dir;
  const auto path = write_audio(dir / "r.wav", tone(0.5, 44'100, 1));
  Requests r;
  auto first = r.ask(path);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = r.ask(path);
  ASSERT_TRUE(second.ok());
  // A read time of 0 marks an answer that came from the cache.
  EXPECT_EQ(second.value().read_ms, 0u);
  Waveform a = first.value();
  // The read time is the one member that may differ between a fresh and a cached answer, so it is
  // levelled before comparing the rest.
  a.read_ms = 0;
  EXPECT_EQ(second.value(), a);
  EXPECT_EQ(r.cache.size(), 1u);
  EXPECT_EQ(r.generation.load(), 2u) << "a hit makes older requests obsolete too";

  // Trim settings are part of the key; -0 and 0 are the same pad.
  ASSERT_TRUE(r.ask(path, TrimRequest{-60, 0.0, false}).ok());
  ASSERT_TRUE(r.ask(path, TrimRequest{-60, -0.0, false}).ok());
  ASSERT_TRUE(r.ask(path, TrimRequest{-60, 0.0, true}).ok());
  // One entry without trim, one shared by both zero pads, and one with gaps set.
  EXPECT_EQ(r.cache.size(), 3u);
}

TEST(WaveformCommand, AFileWhoseNameIsNotUtf8IsDrawnLikeAnyOther) {
  TempDir dir;
  const auto plain = write_audio(dir / "plain.flac", tone(0.5, 44'100, 2));
  // A lone E9 byte followed by a dot is not valid UTF-8, so any conversion of the path to text on
  // the way would lose the file.
  const std::filesystem::path latin1 = dir / "Caf\xE9.flac";
  std::filesystem::copy_file(plain, latin1);
  Requests r;
  auto a = r.ask(plain);
  auto b = r.ask(latin1);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  Waveform wa = a.value(), wb = b.value();
  wa.read_ms = wb.read_ms = 0;
  EXPECT_EQ(wa, wb);
}

TEST(WaveformCommand, AReplacedFileIsNeverServedFromTheOldEntry) {
  TempDir dir;
  const auto path = dir / "same.wav";
  const auto loud = tone(0.5, 44'100, 1);
  auto quiet = loud;
  // A quarter of the amplitude brings the peak from 16,384 down to 4,096, while the sample count,
  // and so the file size, stays the same.
  for (auto& s : quiet.samples[0]) s *= 0.25f;
  write_audio(path, loud);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  Requests r;
  auto first = r.ask(path);
  ASSERT_TRUE(first.ok());

  // Another file of the same size moved over it, its time set back to the old.
  const auto other = dir / "other.wav";
  write_audio(other, quiet);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  // A rename keeps the modification time, so the time had to be set before the move.
  std::filesystem::rename(other, path);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // These checks prove that size and time cannot give the swap away; the cache has to notice it by
  // something else in the file's stamp.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  auto second = r.ask(path);
  ASSERT_TRUE(second.ok());
  EXPECT_NEAR(loudest(second.value().lanes[0]), 4096, 20) << "the new file's peaks";
  EXPECT_NE(second.value().lanes, first.value().lanes);
}

TEST(WaveformCommand, FiftyMostRecentlyUsedAreKept) {
  TempDir dir;
  const auto b = tone(0.01, 8'000, 1);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 52; ++i) files.push_back(write_audio(dir / ("f" + std::to_string(i) + ".wav"), b));
  Requests r;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(r.ask(files[std::size_t(i)]).ok());
  ASSERT_EQ(r.ask(files[0]).value().read_ms, 0u) << "still cached; now the most recent";
  ASSERT_TRUE(r.ask(files[50]).ok());  // pushes out file 1, the least recently used
  EXPECT_EQ(r.cache.size(), 50u);
  // Built like the keys of requests without trim, so the cache can be looked into directly. Asking
  // for file 1 instead would read it in again and hide that it was dropped. The files must still
  // exist for their stamps.
  WaveformKey k0{files[0].string(), *stamp_file(files[0].string()), std::nullopt};
  WaveformKey k1{files[1].string(), *stamp_file(files[1].string()), std::nullopt};
  EXPECT_TRUE(r.cache.find(k0));
  EXPECT_FALSE(r.cache.find(k1));
}

TEST(WaveformCommand, MissingFileIsOfflineAndErrorsAreNotCached) {
  TempDir dir;
  Requests r;
  auto w = r.ask(dir / "gone.wav");
  ASSERT_FALSE(w.ok());
  // The task by itself says "could not open: " for a missing file; the command answers with this
  // single word.
  EXPECT_EQ(w.error(), "offline");
  EXPECT_EQ(r.generation.load(), 1u);
  test::write_file(dir / "bad.flac", "not flac");
  // This file exists, so it passes the offline check and fails in reading. Asking twice shows that
  // the first failure left nothing behind.
  EXPECT_FALSE(r.ask(dir / "bad.flac").ok());
  EXPECT_FALSE(r.ask(dir / "bad.flac").ok());
  EXPECT_EQ(r.cache.size(), 0u);
}

TEST(WaveformCommand, TrimArgumentForms) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string error;  // empty: accepted
  };
  // An object or an array of three is accepted, and unknown members are ignored. When several
  // fields are missing, only the first is named: with just gaps given, that is threshold_db, not
  // pad.
  for (const Case& c : {Case{json::parse(R"({"threshold_db":-60,"pad":0.1,"gaps":true})"), ""},
                        Case{json::parse(R"({"threshold_db":-60,"pad":1,"gaps":false,"extra":3})"), ""},
                        Case{json::parse(R"([-60, 0.1, true])"), ""},
                        Case{json::parse(R"({"threshold_db":-60,"pad":0.1})"), "missing field `gaps`"},
                        Case{json::parse(R"({"gaps":true})"), "missing field `threshold_db`"},
                        Case{json::parse(R"([-60, 0.1])"),
                             "invalid length 2, expected struct TrimRequest with 3 elements"},
                        Case{json("loud"), "invalid type: string \"loud\", expected struct TrimRequest"},
                        Case{json::parse(R"({"threshold_db":"-60","pad":0.1,"gaps":true})"),
                             "invalid type: string \"-60\", expected f64"}}) {
    std::string error;
    try {
      parse_trim_request(c.value);
    } catch (const core::ArgTypeError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.value.dump();
  }
}

TEST(WaveformCommand, ATrimMemberGivenTwiceIsRefused) {
  // The call as the window sends it, read as the window shell reads it.
  core::CommandTable table(core::make_inline_task_runner());
  // The inline task runner finishes the command before dispatch returns, so the reply can be
  // checked right after the call.
  register_waveform_commands(table);
  struct Case {
    std::string trim;   // the text of the "trim" argument(s)
    // The path sent does not exist, so "offline" means the trim argument was accepted and the
    // command went on to the file.
    std::string error;
  };
  const std::string prefix = "invalid args `trim` for command `get_waveform`: ";
  for (const Case& c : {
           Case{R"("trim":{"threshold_db":-60,"pad":0.1,"gaps":true,"gaps":false})", prefix + "duplicate field `gaps`"},
           // The first member whose second appearance comes first is named.
           Case{R"("trim":{"threshold_db":-60,"pad":0.1,"pad":0.2,"gaps":true,"threshold_db":-50})",
                prefix + "duplicate field `pad`"},
           // Other members are ignored, given twice or not.
           Case{R"("trim":{"threshold_db":-60,"pad":0.1,"gaps":true,"note":1,"note":2})", "offline"},
           // A "trim" given again replaces the first, with its repeats.
           Case{R"("trim":{"gaps":true,"gaps":true},"trim":{"threshold_db":-60,"pad":0.1,"gaps":true})", "offline"},
           Case{R"("trim":{"threshold_db":-60,"pad":0.1,"gaps":true},"trim":null)", "offline"},
       }) {
    const std::string text =
        R"({"id":1,"cmd":"get_waveform","args":{"path":"/nowhere/at/all.wav",)" + c.trim + "}}";
    // Read as the window reads a page's message.
    core::RepeatedMembers repeated;
    // A parsed object holds one value per name, so repeats are noted while reading and handed to
    // dispatch beside the arguments.
    nlohmann::json message = core::read_json_noting_repeats(text, "args", repeated).value;
    ASSERT_TRUE(message.is_object()) << text;
    std::optional<core::CommandReply> reply;
    ASSERT_TRUE(table.dispatch(core::AppHandle(), "get_waveform", message["args"],
                               [&](core::CommandReply r) { reply = std::move(r); }, repeated));
    ASSERT_TRUE(reply) << text;
    EXPECT_FALSE(reply->ok) << text;
    EXPECT_EQ(reply->value, c.error) << text;
  }
}

TEST(WaveformCommand, AnswerMembersInOrder) {
  Waveform w;
  w.seconds = 1.5;
  w.sample_rate = 48'000;
  w.channels = 1;
  w.lanes.push_back({{-3, -2}, {4, 5}});
  w.read_ms = 12;
  // Comparing the whole text fixes the member order and shows that a missing trim is written as
  // null, not left out.
  EXPECT_EQ(waveform_json(w),
            R"({"seconds":1.5,"sample_rate":48000,"channels":1,"lanes":[{"min":[-3,-2],"max":[4,5]}],)"
            R"("read_ms":12,"trim":null})");
  w.trim = WaveformTrim{{{0.0, 0.25}}, 1.25, true};
  // Takes everything from the trim member to the end, including the brace that closes the answer.
  EXPECT_EQ(waveform_json(w).substr(waveform_json(w).find("\"trim\"")),
            R"("trim":{"cuts":[[0.0,0.25]],"seconds_after":1.25,"supported":true}})");
}

}  // namespace
}  // namespace orvane::playback
