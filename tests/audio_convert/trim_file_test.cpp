/*
 * Runs the silence trim on generated audio and checks which frames survive, how the cut edges are
 * faded and how the metadata follows. Most tests write a file into a temporary folder, call
 * trim_file, and read back the staged copy named in the outcome; an empty outcome means there was
 * nothing worth cutting. Tests about region limits call the search directly through regions_of and
 * need no file. Expected positions come from one rule: the sound is widened by the pad on both
 * sides, clipped to the file, and everything later is counted from the first kept frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/trim/silence_tracker.h"
#include "audio/trim/sound_regions.h"
#include "audio/trim/trim_file.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
using audio::Region;
using audio::RegionList;

namespace {

// The frame counts below follow from this rate: 0.5 s is 24000 frames, 0.1 s is 4800, 50 ms is
// 2400 and 5 ms is 240.
constexpr std::uint32_t kRate = 48000;

// Mono 16-bit samples: `quiet` everywhere, `loud` over the given frame ranges.
std::vector<std::int64_t> mono(std::size_t frames, std::vector<std::pair<std::size_t, std::size_t>> loud_ranges,
                               std::int64_t loud = 16384, std::int64_t quiet = 0) {
  std::vector<std::int64_t> s(frames, quiet);
  // Ranges are half-open, so {48000, 96000} fills 48000 samples. Nothing checks the bounds, so an
  // end must not exceed the frame count.
  for (auto [a, b] : loud_ranges)
    for (std::size_t i = a; i < b; ++i) s[i] = loud;
  return s;
}

// Result of one trim run. When the outcome is empty both byte buffers stay empty too, so tests
// assert on it before they index into the data.
struct Trimmed {
  std::optional<audio::TrimOutcome> outcome;
  Bytes file;        // the staged file's bytes
  Bytes data;        // its data chunk
};

// Writes the image, trims it and loads the staged copy, checking on each call that the source
// bytes are unchanged. A non-null region list is passed on for the trim to use. Two runs in one
// folder should use different names, or the second overwrites the first source.
Trimmed trim_wav(const TempDir& dir, const Bytes& wav, double pad = 0.5, bool gaps = false, double db = -60.0,
                 const RegionList* given = nullptr, const std::string& name = "take.wav") {
  write_bytes(dir / name, wav);
  Trimmed t;
  // The order here differs from this helper's own parameters: gaps, regions, threshold, then pad.
  // Threshold and pad are both doubles, so swapping them would still compile.
  t.outcome = audio::trim_file(dir / name, gaps, given, db, pad);
  if (t.outcome) {
    t.file = read_bytes(t.outcome->staged);
    t.data = chunk_body(t.file, "data", false);
  }
  EXPECT_EQ(read_bytes(dir / name), wav) << "the original is never touched";
  return t;
}

std::string trim_error(const std::filesystem::path& p) {
  return error_of([&] { audio::trim_file(p, false, nullptr, -60.0, 0.5); });
}

// Regions found in a 16-bit mono stream by the trim's own search.
std::optional<RegionList> regions_of(const std::vector<std::int64_t>& s, double pad, bool gaps, double db = -60.0) {
  Bytes data = pcm_le({s}, 2);
  // One channel of two-byte samples, so the frame count equals the sample count.
  audio::PcmBlock pcm{data, {}, 1, 2, s.size(), kRate};
  return audio::find_sound_regions(pcm, audio::amplitude_threshold(db), pad, gaps, nullptr);
}

}  // namespace

TEST(SilenceTrim, OneLoudSecondBetweenSilencesKeepsHalfASecondEachSide) {
  TempDir dir;
  // Quiet samples (16 = -66 dBFS) under the -60 dB threshold make the fades visible.
  auto s = mono(144000, {{48000, 96000}}, 16384, 16);
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2)));
  ASSERT_TRUE(t.outcome);
  const auto& st = t.outcome->stats;
  // The head and tail figures are the time removed, not the time left: each silence lasts 1 s and
  // the pad keeps half of it.
  EXPECT_DOUBLE_EQ(st.head_seconds, 0.5);
  EXPECT_DOUBLE_EQ(st.tail_seconds, 0.5);
  EXPECT_DOUBLE_EQ(st.gap_seconds, 0.0);
  EXPECT_DOUBLE_EQ(st.kept_seconds, 2.0);
  EXPECT_EQ(st.kept_frames, 96000u);
  // The sound at [48000, 96000) grows by 24000 frames on each side, which gives 96000 kept frames.
  EXPECT_EQ(regions_of(s, 0.5, false), (RegionList{{24000, 120000}}));

  ASSERT_EQ(t.data.size(), 96000u * 2);
  // 240-frame fades (5 ms) at both ends of the kept stretch; the rest is the original.
  for (std::size_t i = 0; i < 240; ++i) {
    // The gain rises linearly as i / 240, so frame 0 is silent, frame 7 rounds to 0, frame 8 to 1
    // and frame 120 to 8.
    EXPECT_EQ(le_int_at(t.data, 2 * i, 2), std::llround(16.0 * double(i) / 240.0)) << i;
    // The fade-out mirrors the fade-in, so the very last kept frame has gain 0.
    EXPECT_EQ(le_int_at(t.data, 2 * (95999 - i), 2), std::llround(16.0 * double(i) / 240.0)) << i;
  }
  // Kept frame i was source frame 24000 + i.
  for (std::size_t i = 240; i < 96000 - 240; ++i) ASSERT_EQ(le_int_at(t.data, 2 * i, 2), s[24000 + i]) << i;
  EXPECT_EQ(t.outcome->staged.parent_path(), dir.path());
  // Finding the prefix at position 0 is a starts-with test. The rest of the name is left open.
  EXPECT_EQ(t.outcome->staged.filename().string().rfind(".take.velcodex-", 0), 0u);
}

TEST(SilenceTrim, PadDecidesRegionAndFadeLength) {
  auto s = mono(144000, {{48000, 96000}});
  EXPECT_EQ(regions_of(s, 0.0, false), (RegionList{{48000, 96000}}));
  // 0.002 s is 96 frames at this rate.
  EXPECT_EQ(regions_of(s, 0.002, false), (RegionList{{48000 - 96, 96000 + 96}}));
  EXPECT_EQ(audio::fade_frames(0.0, kRate), 0u);
  EXPECT_EQ(audio::fade_frames(0.002, kRate), 96u);
  // The fade is as long as the pad but stops at 240 frames, so a 24000-frame pad does not give a
  // 24000-frame fade.
  EXPECT_EQ(audio::fade_frames(0.5, kRate), 240u);

  // With pad 0 the loud second is copied without any fade.
  TempDir dir;
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2)), 0.0);
  ASSERT_TRUE(t.outcome);
  // Without a pad the cut lies right against the sound, where a fade would eat into it, so all
  // 48000 samples must keep their full value.
  EXPECT_EQ(t.data, pcm_le({std::vector<std::int64_t>(48000, 16384)}, 2));
}

TEST(SilenceTrim, TheFilesOwnStartAndEndAreNotFaded) {
  TempDir dir;
  // Sound from frame 0 to 1 s, then 2 s of silence: the head stays unfaded.
  auto head = mono(144000, {{0, 48000}}, 1000);
  Trimmed a = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({head}, 2)), 0.5, false, -60.0, nullptr, "a.wav");
  ASSERT_TRUE(a.outcome);
  // A fade-in would have put gain 0 on this very frame, so the full value proves there was none.
  EXPECT_EQ(le_int_at(a.data, 0, 2), 1000);
  // Silence then sound to the very last frame: the end stays unfaded.
  auto tail = mono(144000, {{96000, 144000}}, 1000);
  Trimmed b = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({tail}, 2)), 0.5, false, -60.0, nullptr, "b.wav");
  ASSERT_TRUE(b.outcome);
  EXPECT_EQ(le_int_at(b.data, b.data.size() - 2, 2), 1000);
  // The pad moves the start from 96000 back to 72000, and the end is the file's own, at 144000.
  EXPECT_EQ(b.outcome->stats.kept_frames, 72000u);
}

TEST(SilenceTrim, NothingToTrimLeavesNoStagedFile) {
  TempDir dir;
  // None of these gives an outcome: one has no silence, one has too little, and one has no sound
  // to keep, which counts as nothing to trim and does not produce an empty file.
  struct Case {
    const char* name;
    std::vector<std::int64_t> samples;
  } cases[] = {
      {"all-sound.wav", mono(48000, {{0, 48000}})},
      {"short-silence.wav", mono(48000, {{0, 48000 - 2399}})},  // 2399 frames would go: below 50 ms
      {"all-silent.wav", mono(48000, {})},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, wav_pcm(1, kRate, 16, pcm_le({c.samples}, 2)));
    // With pad 0 all the silence is up for removal, so only the 50 ms minimum can hold the second
    // case back.
    EXPECT_FALSE(audio::trim_file(dir / c.name, false, nullptr, -60.0, 0.0)) << c.name;
  }
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"all-silent.wav", "all-sound.wav", "short-silence.wav"}));
  // Exactly 2400 frames (50 ms) is worth a rewrite.
  EXPECT_TRUE(regions_of(mono(48000, {{0, 48000 - 2400}}), 0.0, false));
}

TEST(SilenceTrim, GapsOfAtLeastTwicePadPlusFiftyMillisecondsAreShortened) {
  // Sound, a silent gap, sound; pad 0.5 s at 48 kHz.
  auto with_gap = [](std::size_t gap) { return mono(48000 + gap + 48000, {{0, 48000}, {48000 + gap, 96000 + gap}}); };
  // Two pads of 24000 frames stay in the gap, and the 2400 frames between them are the smallest
  // cut worth making.
  const std::size_t cut = 48000 + 2400;
  auto r = regions_of(with_gap(cut), 0.5, true);
  ASSERT_TRUE(r);
  // In numbers, [0, 72000) and [74400, 146400): the 2400 frames from 72000 on are the ones
  // removed.
  EXPECT_EQ(*r, (RegionList{{0, 48000 + 24000}, {48000 + cut - 24000, 96000 + cut}}));
  EXPECT_EQ(audio::kept_frame_count(*r), 96000u + 48000u);  // the gap is down to 48000 frames
  EXPECT_FALSE(regions_of(with_gap(cut - 1), 0.5, true)) << "one frame shorter stays whole";
  EXPECT_FALSE(regions_of(with_gap(cut), 0.5, false)) << "gaps off";

  // The second argument is the length of the whole file, 146400 frames. It is needed to tell a
  // removed tail from a gap.
  auto st = audio::trim_stats(*r, 96000 + cut, kRate);
  EXPECT_DOUBLE_EQ(st.gap_seconds, 2400.0 / kRate);
  EXPECT_DOUBLE_EQ(st.head_seconds, 0.0);

  // The region closed inside the file is faded out, the next one faded in.
  TempDir dir;
  auto s = with_gap(cut);
  // A pad of 1 ms leaves 48 frames on each side of the gap, and the fade shrinks to the same 48.
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2)), 0.001, true);
  ASSERT_TRUE(t.outcome);
  const std::size_t first_end = 48000 + 48;  // pad 48 frames, fade 48 frames over the pad's silence
  // The first kept region has 48048 frames, so this is frame 47999, the last loud one. The fade
  // lies wholly on the silence after it.
  EXPECT_EQ(le_int_at(t.data, 2 * (first_end - 49), 2), 16384) << "last unfaded frame";
  // The second region brings its own 48 pad frames and 48000 of sound, for 96096 in all.
  EXPECT_EQ(t.outcome->stats.kept_frames, first_end + 48 + 48000);
}

TEST(SilenceTrim, ThresholdAtOrBelowMinus150MakesOnlyExactZerosSilent) {
  // One step of 16-bit audio is about -90 dBFS, well under -60 dB but still not zero. The two
  // thresholds therefore disagree about this sample.
  auto s = mono(48000, {{24000, 24001}}, 1);  // one sample of 1 LSB
  auto r = regions_of(s, 0.0, false, -150.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (RegionList{{24000, 24001}}));
  // At -60 dB the whole stream counts as silent, so no regions come back.
  EXPECT_FALSE(regions_of(s, 0.0, false, -60.0));
  // A limit of exactly 0.0 is what lets a single step count as sound; a tiny positive value could
  // still hide samples of finer formats.
  EXPECT_EQ(audio::amplitude_threshold(-200.0), 0.0);
}

TEST(SilenceTrim, BwfTimeReferenceMovesByTheFirstKeptFrame) {
  TempDir dir;
  // The time reference is a 64-bit frame count stored as two little-endian words, the low one at
  // offset 338 and the high one at 342. The 0x03E8 set below goes into the low word.
  Bytes bext(602, 0);
  bext[338] = 0xE8;  // 1000
  bext[339] = 0x03;
  // This body ends before offset 338, so it holds no time reference to move and has to be copied
  // as it is.
  Bytes short_bext(300, 7);
  auto s = mono(48000, {{960, 40000}});
  // pad 0.01 s = 480 frames: the first kept frame is 480.
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2), {{"bext", bext}}), 0.01);
  ASSERT_TRUE(t.outcome);
  Bytes out = chunk_body(t.file, "bext", false);
  // The original 1000 plus the 480 frames cut from the head.
  EXPECT_EQ(le32_at(out, 338), 1480u);
  EXPECT_EQ(le32_at(out, 342), 0u);

  TempDir dir2;
  Trimmed u = trim_wav(dir2, wav_pcm(1, kRate, 16, pcm_le({s}, 2), {{"bext", short_bext}}), 0.01);
  ASSERT_TRUE(u.outcome);
  EXPECT_EQ(chunk_body(u.file, "bext", false), short_bext);
}

// A recorder-style marker set: cue points and regions (ltxt) with labels,
// and sampler loops, over a file whose kept audio is frames [24000, 120000).
TEST(SilenceTrim, FactCountCuesRegionsAndLoopsFollowTheKeptAudio) {
  TempDir dir;
  auto s = mono(144000, {{48000, 96000}});
  // pcm_le interleaves its channels, so channels of one sample each come out as consecutive
  // little-endian 32-bit words. The chunk bodies below are built the same way.
  Bytes fact = pcm_le({{144000}}, 4);
  // A length of 0 marks a plain point; the want fields hold the position and length expected after
  // the trim.
  struct Cue { std::uint32_t id, pos, length; bool kept; std::uint32_t want_pos, want_length; };
  // A region survives if part of it overlaps the kept audio. Cue 4 covers [10000, 30000) and is
  // cut to [24000, 30000), so it moves to 0 with length 6000. Cue 5 covers [100000, 140000) and is
  // cut at 120000, so it moves to 76000 with length 20000.
  const Cue cues[] = {
      {1, 1000, 0, false, 0, 0},           // a point in the removed head
      {2, 60000, 0, true, 36000, 0},       // a point inside
      {3, 130000, 0, false, 0, 0},         // a point in the removed tail
      {4, 10000, 20000, true, 0, 6000},    // a region reaching into the kept audio
      {5, 100000, 40000, true, 76000, 20000},  // a region running past its end
      {6, 121000, 5000, false, 0, 0},      // a region wholly in the tail
  };
  Bytes cue = pcm_le({{std::int64_t(std::size(cues))}}, 4);
  Bytes adtl = bytes_of("adtl");
  // Appends one sub-chunk to the list. The size field leaves out the pad byte that an odd body
  // needs; the 7-byte labels below do need it.
  auto sub = [&](const std::string& id, const Bytes& body) {
    Bytes h = bytes_of(id);
    adtl.insert(adtl.end(), h.begin(), h.end());
    Bytes size = pcm_le({{std::int64_t(body.size())}}, 4);
    adtl.insert(adtl.end(), size.begin(), size.end());
    adtl.insert(adtl.end(), body.begin(), body.end());
    if (body.size() & 1) adtl.push_back(0);
  };
  for (const Cue& c : cues) {
    // A cue point is 24 bytes and carries its position twice, at offsets 4 and 20. Both copies
    // must move together.
    Bytes point = pcm_le({{c.id}, {c.pos}}, 4);
    Bytes rest = {'d', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes off = pcm_le({{c.pos}}, 4);
    cue.insert(cue.end(), point.begin(), point.end());
    cue.insert(cue.end(), rest.begin(), rest.end());
    cue.insert(cue.end(), off.begin(), off.end());
    Bytes label = pcm_le({{c.id}}, 4);
    // A single character is added for the number, so ids have to stay below 10.
    label.push_back('M'), label.push_back(char('0' + c.id)), label.push_back(0);
    sub("labl", label);
    if (c.length) {
      Bytes ltxt = pcm_le({{c.id}, {c.length}}, 4);
      Bytes tail = bytes_of("rgn ");
      ltxt.insert(ltxt.end(), tail.begin(), tail.end());
      // The fields after the purpose code are zero, which fills the body up to 20 bytes.
      ltxt.resize(20, 0);
      sub("ltxt", ltxt);
    }
  }
  // Nine header words, 36 bytes. The third is the sample period in nanoseconds (1e9 / 48000 is
  // about 20833) and the eighth is the number of loops that follow.
  Bytes smpl = pcm_le({{0}, {0}, {20833}, {60}, {0}, {0}, {0}, {3}, {0}}, 4);
  struct Loop { std::uint32_t start, end; };
  const Loop loops[] = {{0, 143999}, {30000, 125000}, {121000, 130000}};  // the last lies wholly in the tail
  for (const Loop& l : loops) {
    // Each loop is six words, 24 bytes, with start and end at offsets 8 and 12.
    Bytes loop = pcm_le({{9}, {0}, {l.start}, {l.end}, {0}, {0}}, 4);
    smpl.insert(smpl.end(), loop.begin(), loop.end());
  }
  Bytes info = bytes_of("INFOISFT");
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2), {{"fact", fact}},
                                    {{"cue ", cue}, {"LIST", adtl}, {"smpl", smpl}, {"LIST", info}}));
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(chunk_ids(t.file, false),
            (std::vector<std::string>{"fmt ", "fact", "data", "cue ", "LIST", "smpl", "LIST"}));
  EXPECT_EQ(le32_at(chunk_body(t.file, "fact", false), 0), 96000u);

  Bytes moved = chunk_body(t.file, "cue ", false);
  std::vector<const Cue*> kept;
  for (const Cue& c : cues)
    if (c.kept) kept.push_back(&c);
  // The stored count and the chunk size must both shrink with the dropped cues, or a reader would
  // run past the last point.
  ASSERT_EQ(le32_at(moved, 0), kept.size());
  ASSERT_EQ(moved.size(), 4 + 24 * kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(le32_at(moved, 4 + 24 * i), kept[i]->id);
    EXPECT_EQ(le32_at(moved, 4 + 24 * i + 4), kept[i]->want_pos) << kept[i]->id;
    EXPECT_EQ(le32_at(moved, 4 + 24 * i + 20), kept[i]->want_pos) << kept[i]->id;
  }

  // The labels and regions of the dropped cues go; the regions left end inside the audio.
  Bytes list = chunk_body(t.file, "LIST", false);
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(std::string(list.begin(), list.begin() + 4), "adtl");
  std::vector<std::string> entries;
  // Walks the entries after the 4-byte list type. Each entry made above starts its body with the
  // cue id, so reading a word at offset 8 stays inside it.
  for (std::size_t at = 4; at + 8 <= list.size();) {
    const std::string id(list.begin() + at, list.begin() + at + 4);
    const std::uint32_t size = le32_at(list, at + 4), cue_id = le32_at(list, at + 8);
    entries.push_back(id + std::to_string(cue_id));
    if (id == "ltxt")
      for (const Cue& c : cues)
        if (c.id == cue_id) EXPECT_EQ(le32_at(list, at + 12), c.want_length) << cue_id;
    // The pad byte is not part of the size, so leaving it out here would misread the entry after
    // an odd label.
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"labl2", "labl4", "ltxt4", "labl5", "ltxt5"}));

  // Loop ends are inclusive: the last kept frame is 95999.
  Bytes loops_out = chunk_body(t.file, "smpl", false);
  // One loop of three is gone. The header is followed by the remaining two, at offsets 36 and 60.
  ASSERT_EQ(loops_out.size(), 36u + 2 * 24);
  EXPECT_EQ(le32_at(loops_out, 28), 2u);
  EXPECT_EQ(le32_at(loops_out, 36 + 8), 0u);
  EXPECT_EQ(le32_at(loops_out, 36 + 12), 95999u);
  // The second loop started at 30000, which is 6000 frames after the first kept one.
  EXPECT_EQ(le32_at(loops_out, 60 + 8), 6000u);
  EXPECT_EQ(le32_at(loops_out, 60 + 12), 95999u);
  // The trim leaves the sample rate alone, so the period must not change.
  EXPECT_EQ(le32_at(loops_out, 8), 20833u);
  EXPECT_EQ(chunk_body(t.file, "fmt ", false), fmt_body(1, 1, kRate, 16));
  // This list is the last chunk and has an even length, so the file ends with its body and no pad
  // byte.
  Bytes last_list(t.file.end() - std::ptrdiff_t(info.size()), t.file.end());
  EXPECT_EQ(last_list, info) << "other lists are kept as they were";
}

TEST(SilenceTrim, GivenRegionsAreClippedToTheFileWithoutMinimumGain) {
  TempDir dir;
  auto s = mono(1000, {{0, 1000}});
  // The second region is cut to [995, 1000) and the third lies outside the file. That leaves 990 +
  // 5 frames and a gap of only 5, far below the 2400 that the trim's own search demands.
  RegionList given{{0, 990}, {995, 2000}, {3000, 4000}};
  Trimmed t = trim_wav(dir, wav_pcm(1, kRate, 16, pcm_le({s}, 2)), 0.0, false, -60.0, &given);
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(t.outcome->stats.kept_frames, 995u);
  EXPECT_DOUBLE_EQ(t.outcome->stats.gap_seconds, 5.0 / kRate);
}

TEST(SilenceTrim, AiffAndAifcLayouts) {
  TempDir dir;
  const std::size_t frames = 48000;
  std::vector<std::int64_t> s(frames, 0);
  // With a pad of 4800 frames, sound at [12000, 36000) leaves [7200, 40800), 33600 frames.
  for (std::size_t i = 12000; i < 36000; ++i) s[i] = 3000;
  // Big-endian 16-bit for AIFF and AIFC "NONE"; little-endian for "sowt".
  Bytes le16 = pcm_le({s}, 2), be16 = le16;
  for (std::size_t i = 0; i + 1 < be16.size(); i += 2) std::swap(be16[i], be16[i + 1]);
  std::vector<float> fl(frames, 0.0f);
  for (std::size_t i = 12000; i < 36000; ++i) fl[i] = 0.25f;
  Bytes mark = {0, 1, 0, 1, 0, 0, 0x4E, 0x20, 3, 'c', 'u', 'e'};  // one marker at 20000, name "cue"

  struct Case {
    const char* name;
    std::string type, compression;
    std::uint16_t bits;
    Bytes sound;
    // The frame count written into COMM, which need not match the sound. In the last case it
    // claims 53000 where 48000 exist, and the result must still come from the frames that are
    // there.
    std::uint32_t comm_frames;
  } cases[] = {
      {"plain.aif", "AIFF", "", 16, be16, frames},
      {"sowt.aifc.aif", "AIFC", "sowt", 16, le16, frames},
      {"float.aiff", "AIFC", "fl32", 32, pcm_f32({fl}, false), frames},
      {"long-comm.aif", "AIFF", "", 16, be16, frames + 5000},  // COMM claims more than SSND holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = form(c.type, {{"COMM", aiff_comm(1, c.comm_frames, c.bits, kRate, c.compression)},
                               {"MARK", mark},
                               {"SSND", ssnd(c.sound)}});
    write_bytes(dir / c.name, file);
    auto out = audio::trim_file(dir / c.name, false, nullptr, -60.0, 0.1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stats.kept_frames, 24000u + 9600u);
    Bytes staged = read_bytes(out->staged);
    EXPECT_EQ(std::string(staged.begin() + 8, staged.begin() + 12), c.type);
    Bytes comm = chunk_body(staged, "COMM", true);
    EXPECT_EQ(std::uint32_t(comm[2] << 24 | comm[3] << 16 | comm[4] << 8 | comm[5]), 33600u);
    Bytes new_mark = chunk_body(staged, "MARK", true);
    // The marker position starts at offset 4, after the marker count and the marker id. It moves
    // back by the 7200 frames removed in front of it.
    EXPECT_EQ(std::uint32_t(new_mark[4] << 24 | new_mark[5] << 16 | new_mark[6] << 8 | new_mark[7]), 20000u - 7200u);
    Bytes body = chunk_body(staged, "SSND", true);
    // With a single channel this is also the size of a whole frame.
    const std::size_t width = c.bits / 8;
    ASSERT_EQ(body.size(), 8 + 33600 * width);
    // Kept frames 4800 to 28800 are source frames 12000 to 36000. The 240-frame fades at the ends
    // do not reach them, so they must match byte for byte.
    EXPECT_TRUE(std::equal(body.begin() + 8 + 4800 * width, body.begin() + 8 + 28800 * width,
                           c.sound.begin() + 12000 * width));
  }

  // A later COMM too short to hold a frame count is copied as it was.
  const Bytes short_comm = {0, 1, 0};
  write_bytes(dir / "two-comm.aif", form("AIFF", {{"COMM", aiff_comm(1, frames, 16, kRate)},
                                                  {"SSND", ssnd(be16)},
                                                  {"COMM", short_comm}}));
  auto two = audio::trim_file(dir / "two-comm.aif", false, nullptr, -60.0, 0.1);
  ASSERT_TRUE(two);
  Bytes two_staged = read_bytes(two->staged);
  // The 3-byte body is followed by one pad byte at the end of the file.
  EXPECT_EQ(Bytes(two_staged.end() - 4, two_staged.end() - 1), short_comm);

  write_bytes(dir / "ulaw.aif", form("AIFC", {{"COMM", aiff_comm(1, frames, 16, kRate, "ulaw")}, {"SSND", ssnd(be16)}}));
  EXPECT_EQ(trim_error(dir / "ulaw.aif"), "Unsupported AIFC compression ulaw");
}

// AIFF markers stand between frames. Sound over [12000, 36000) with a
// 0.1 s pad keeps [7200, 40800): markers touching it move with the audio,
// the others are dropped, and the loops and comments that name a dropped
// marker let go of it.
TEST(SilenceTrim, AiffMarkersCutAwayAreDroppedWithTheirLoops) {
  TempDir dir;
  const std::size_t frames = 48000;
  std::vector<std::int64_t> s(frames, 0);
  for (std::size_t i = 12000; i < 36000; ++i) s[i] = 3000;
  Bytes be16 = pcm_le({s}, 2);
  for (std::size_t i = 0; i + 1 < be16.size(); i += 2) std::swap(be16[i], be16[i + 1]);
  // AIFF fields are big-endian, so the high byte goes first.
  auto put16 = [](Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  };
  auto put32 = [&](Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  struct Marker {
    unsigned id;
    std::uint32_t position;
    std::string name;
  };
  // Builds a whole marker chunk body: the count, then id, position and a length-prefixed name for
  // each marker. The expected result is built with it too, so both sides share one layout.
  auto marks = [&](const std::vector<Marker>& list) {
    Bytes b;
    put16(b, unsigned(list.size()));
    for (const auto& m : list) {
      put16(b, m.id);
      put32(b, m.position);
      b.push_back(std::uint8_t(m.name.size()));
      b.insert(b.end(), m.name.begin(), m.name.end());
      // The length byte and the name together must fill an even number of bytes: "in" takes 3 and
      // gets a pad, "hit" takes 4 and does not.
      if ((m.name.size() + 1) & 1) b.push_back(0);
    }
    return b;
  };
  // Markers 2 and 4 sit exactly on the edges of the kept range. A marker stands between frames, so
  // the closing edge 40800 still counts as inside.
  const Bytes mark = marks({{1, 0, "start"},
                            {2, 7200, "in"},
                            {3, 20000, "hit"},
                            {4, 40800, "out"},
                            {5, 45000, "tail"},
                            {6, 48000, "end"}});
  // Sustain loop 3 .. 5 (5 is cut away), release loop 2 .. 4 (both kept).
  Bytes inst = {60, 0, 0, 127, 1, 127};
  put16(inst, 0);
  // Each loop is a play mode followed by its begin and end marker ids.
  for (unsigned v : {1u, 3u, 5u, 1u, 2u, 4u}) put16(inst, v);
  // Comments on marker 6 (cut away) and 3 (kept).
  Bytes comt;
  // After the comment count, each comment has a 4-byte time, a marker id, a text length and the
  // text. Both texts have 4 characters, so no pad is needed.
  put16(comt, 2);
  for (const auto& [marker, text] : {std::pair{6u, std::string("late")}, std::pair{3u, std::string("bang")}}) {
    put32(comt, 0);
    put16(comt, marker);
    put16(comt, unsigned(text.size()));
    comt.insert(comt.end(), text.begin(), text.end());
  }
  write_bytes(dir / "marks.aif", form("AIFF", {{"COMM", aiff_comm(1, frames, 16, kRate)},
                                               {"INST", inst},
                                               {"MARK", mark},
                                               {"COMT", comt},
                                               {"SSND", ssnd(be16)}}));
  auto out = audio::trim_file(dir / "marks.aif", false, nullptr, -60.0, 0.1);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->stats.kept_frames, 33600u);
  const Bytes staged = read_bytes(out->staged);
  // Positions drop by 7200, so 40800 becomes 33600, the end of the new file. The ids stay as they
  // were, because loops and comments refer to them.
  EXPECT_EQ(chunk_body(staged, "MARK", true), marks({{2, 0, "in"}, {3, 12800, "hit"}, {4, 33600, "out"}}));
  Bytes want_inst = {60, 0, 0, 127, 1, 127};
  put16(want_inst, 0);
  // Losing one end clears the whole sustain loop, play mode included, although marker 3 itself
  // survived.
  for (unsigned v : {0u, 0u, 0u, 1u, 2u, 4u}) put16(want_inst, v);
  EXPECT_EQ(chunk_body(staged, "INST", true), want_inst);
  // The comment keeps its text and only its marker id becomes 0. That id is at offset 6, after the
  // count and the time.
  Bytes want_comt = comt;
  want_comt[6] = 0;  // the first comment's marker
  want_comt[7] = 0;
  EXPECT_EQ(chunk_body(staged, "COMT", true), want_comt);
}

TEST(SilenceTrim, RefusalsNameTheProblem) {
  TempDir dir;
  auto s = pcm_le({mono(4800, {{0, 100}})}, 2);
  // The extension picks the reader, in any letter case, and the content is checked afterwards:
  // form.wav holds an AIFF form and is still refused as a WAV. Each file is built to fail at the
  // check its message names.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"take.MP3", {1, 2, 3}, "Trimming .mp3 files isn't supported (WAV, AIFF and FLAC are)"},
      {"noext", {1, 2, 3}, "Trimming . files isn't supported (WAV, AIFF and FLAC are)"},
      {"form.wav", form("AIFF", {}), "Not a RIFF/WAVE file"},
      {"nofmt.wav", riff_wave({{"data", s}}), "Missing fmt chunk"},
      {"shortfmt.wav", riff_wave({{"fmt ", Bytes(14, 0)}, {"data", s}}), "fmt chunk too small"},
      {"nochan.wav", riff_wave({{"fmt ", fmt_body(1, 0, kRate, 16)}, {"data", s}}), "Unsupported channel layout (0 channels)"},
      {"alaw.wav", riff_wave({{"fmt ", fmt_body(6, 1, kRate, 8)}, {"data", s}}), "Unsupported WAV format 6 with 1 bytes/sample"},
      {"nodata.wav", riff_wave({{"fmt ", fmt_body(1, 1, kRate, 16)}}), "Missing data chunk"},
      {"riff.aif", riff_wave({}), "Not an IFF FORM file"},
      {"other.aiff", form("8SVX", {}), "Not an AIFF/AIFC file"},
      {"nocomm.aif", form("AIFF", {{"SSND", ssnd(s)}}), "Missing COMM chunk"},
      {"shortcomm.aif", form("AIFC", {{"COMM", aiff_comm(1, 10, 16, kRate)}, {"SSND", ssnd(s)}}), "COMM chunk too small"},
      {"bits.aif", form("AIFF", {{"COMM", aiff_comm(1, 10, 40, kRate)}}), "Unsupported AIFF layout (1 channels, 40 bits)"},
      {"nossnd.aif", form("AIFF", {{"COMM", aiff_comm(1, 10, 16, kRate)}}), "Missing SSND chunk"},
      {"shortssnd.aif", form("AIFF", {{"COMM", aiff_comm(1, 10, 16, kRate)}, {"SSND", Bytes(4, 0)}}), "SSND chunk too small"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    EXPECT_EQ(trim_error(dir / c.name), c.error) << c.name;
  }
  // This path is not created first, so it adds nothing to the folder count below.
  EXPECT_EQ(trim_error(dir / "missing.wav"), "No such file or directory (os error 2)");
  // Nothing staged is left behind by any refusal.
  EXPECT_EQ(folder_names(dir.path()).size(), std::size(cases));
}

TEST(SilenceTrim, TwentyFourBitStereoKeepsUnfadedBytesExactly) {
  TempDir dir;
  std::vector<std::int64_t> l(96000, 0), r(96000, 0);
  for (std::size_t i = 30000; i < 60000; ++i) {
    // Values run from -4000000 to 3999999, inside the 24-bit range, and vary from frame to frame
    // so that a shifted copy would not match.
    l[i] = std::int64_t(i * 7919 % 8000000) - 4000000;
    // The right channel is the exact opposite, so the two sum to zero; a search on their sum would
    // find only silence.
    r[i] = -l[i];
  }
  Bytes data = pcm_le({l, r}, 3);
  Trimmed t = trim_wav(dir, wav_pcm(2, kRate, 24, data), 0.1);
  ASSERT_TRUE(t.outcome);
  // The pad is 4800 frames on each side: the kept range starts at 25200 and holds 39600 frames of
  // 6 bytes.
  const std::size_t start = 30000 - 4800, kept = 30000 + 9600;
  ASSERT_EQ(t.data.size(), kept * 6);
  EXPECT_TRUE(std::equal(t.data.begin() + 240 * 6, t.data.end() - 240 * 6, data.begin() + (start + 240) * 6));
}

TEST(SilenceTrim, WavLayoutsKeepTheirSoundAndFadeTheQuietEdges) {
  // 1 s mono: quiet under -60 dB, a loud half second in the middle; pad 0.1 s.
  // Every layout keeps 33600 frames, its loud bytes untouched, and the quiet
  // samples of the 240-frame fades scaled: gain 0 at the first kept frame,
  // 0.5 at frame 120.
  const std::size_t frames = 48000;
  // Encodes one sample value for the given layout. Kinds not named in a branch, here the
  // extensible one, are written as 16-bit integers.
  auto bytes_of_value = [](const std::string& kind, double v) {
    Bytes b;
    if (kind == "f32") {
      const float f = float(v);
      b.resize(4);
      std::memcpy(b.data(), &f, 4);
    } else if (kind == "f64") {
      b.resize(8);
      std::memcpy(b.data(), &v, 8);
    } else if (kind == "u8") {
      // Unsigned 8-bit audio is centred on 128, so silence is byte 128 and 0.5 becomes 192.
      b.push_back(std::uint8_t(std::llround(v * 128.0 + 128.0)));
    } else {
      b = pcm_le({{std::llround(v * 32768.0)}}, 2);
    }
    return b;
  };
  struct Case {
    const char* kind;
    Bytes fmt;
    // The level outside the loud part. One 8-bit step is already about -42 dB, above the
    // threshold, so that layout has to use true zero; the others sit near -66 dB.
    double quiet;
  } cases[] = {
      {"u8", fmt_body(1, 1, kRate, 8), 0.0},
      {"s16 extensible", fmt_extensible(1, 1, kRate, 16), 16.0 / 32768.0},
      {"f32", fmt_body(3, 1, kRate, 32), 0.0005},
      {"f64", fmt_body(3, 1, kRate, 64), 0.0005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Bytes data;
    for (std::size_t i = 0; i < frames; ++i) {
      Bytes one = bytes_of_value(c.kind, i >= 12000 && i < 36000 ? 0.5 : c.quiet);
      data.insert(data.end(), one.begin(), one.end());
    }
    // Bytes per frame, taken from the encoded data so that it fits each layout.
    const std::size_t w = data.size() / frames;
    TempDir dir;
    Trimmed t = trim_wav(dir, riff_wave({{"fmt ", c.fmt}, {"data", data}}), 0.1);
    ASSERT_TRUE(t.outcome);
    EXPECT_EQ(t.outcome->stats.kept_frames, 33600u);
    ASSERT_EQ(t.data.size(), 33600u * w);
    // The kept range starts at source frame 7200, and 240 more are skipped at each end because the
    // fades change them.
    EXPECT_TRUE(std::equal(t.data.begin() + 240 * w, t.data.end() - 240 * w, data.begin() + (7200 + 240) * w));
    // Gain 0 must give the layout's own silence, which for unsigned 8-bit is 128 and not a zero
    // byte.
    EXPECT_EQ(Bytes(t.data.begin(), t.data.begin() + w), bytes_of_value(c.kind, 0.0));
    EXPECT_EQ(Bytes(t.data.begin() + 120 * w, t.data.begin() + 121 * w), bytes_of_value(c.kind, c.quiet * 0.5));
    EXPECT_EQ(Bytes(t.data.end() - w, t.data.end()), bytes_of_value(c.kind, 0.0));
  }
}
