// The dual-mono strip of FLAC and WavPack files, streamed a run at a time,
// held byte for byte against the same strip computed from the whole decoded
// file, over a table of layouts; the measurement's statistics against the
// analysis of the whole decoded buffer; damaged files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/multimono/dual_mono_file.h"
#include "audio/multimono/strip_codec.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

using IntChannels = std::vector<std::vector<std::int64_t>>;

// wvunpack is needed besides the two encoders: it verifies the stripped WavPack files and unpacks
// the one whose chunks are compared.
bool have_tools() {
  for (const char* t : {"flac", "wavpack", "wvunpack"})
    if (!have_tool(t)) return false;
  return true;
}

// The shapes channels_for can build: the first four are stereo, the last two have four channels.
enum class Layout { Identical, Inverted, LeftSilent, Different, FourIdentical, FourOneDifferent };

struct Case {
  const char* name;
  Layout layout;
  int bits;
  // Whether the strip must succeed. When false, the test expects a refusal and moves on before it
  // reads kept.
  bool strips;
  std::size_t kept;  // the channel the mono file holds
};

// 3.5 s at 48 kHz: several runs of every reader and writer, the tone starting
// after a quiet stretch and running to the end.
IntChannels channels_for(Layout layout, int bits) {
  const std::size_t frames = 168000;
  const std::int64_t amp = bits == 16 ? 12000 : 3000000;
  std::vector<std::int64_t> s = wave(frames, amp);
  // The first half second is silenced before the inverted copy is derived from s, so the quiet
  // stretch is common to both channels.
  for (std::size_t i = 0; i < 24000; ++i) s[i] = 0;
  std::vector<std::int64_t> other(frames);
  for (std::size_t i = 0; i < frames; ++i) other[i] = std::int64_t((i * 7919) % 20000) * (amp / 20000) - amp / 2;
  std::vector<std::int64_t> inverted(frames);
  for (std::size_t i = 0; i < frames; ++i) inverted[i] = -s[i];
  switch (layout) {
    case Layout::Identical: return {s, s};
    case Layout::Inverted: return {s, inverted};
    // Channel 0 is silent here, so the mono file must hold channel 1. This is the one layout whose
    // kept channel is not the first.
    case Layout::LeftSilent: return {std::vector<std::int64_t>(frames, 0), s};
    case Layout::Different: return {s, other};
    case Layout::FourIdentical: return {s, s, s, s};
    case Layout::FourOneDifferent: return {s, s, s, other};
  }
  // Reached only by a value outside the enumerators; the switch returns for each named layout.
  return {};
}

// name.flac or name.wv made by the reference tools from a WAV of the
// channels, with a title and an artist.
fs::path make_file(const fs::path& dir, const std::string& name, const IntChannels& channels, int bits,
                   const std::string& ext) {
  const fs::path wav = dir / (name + ".src.wav");
  // The sample width in bytes follows from the bit depth: 16 gives 2 and 24 gives 3.
  write_bytes(wav, wav_pcm(std::uint16_t(channels.size()), 48000, std::uint16_t(bits), pcm_le(channels, bits / 8)));
  const fs::path out = dir / (name + "." + ext);
  // The map option stops flac from working out a speaker layout, which plain four-channel input
  // need not have. Paths are put in single quotes for the shell, so a folder name with spaces
  // works but one with a single quote would not.
  const std::string cmd =
      ext == "flac"
          ? fmt::format("flac -s --channel-map=none --tag=TITLE=Rain --tag=ARTIST=Orvane -o '{}' '{}'",
                        out.native(), wav.native())
          : fmt::format("wavpack -q -w Title=Rain -w Artist=Orvane '{}' -o '{}'", wav.native(), out.native());
  EXPECT_EQ(run(cmd), 0) << cmd;
  // The source WAV has to go: the tests later list the folder and expect the encoded file to be
  // alone in it.
  fs::remove(wav);
  return out;
}

// An empty string means success, and out is assigned in that case alone; after a failure the
// caller's pair keeps its default value. What is not a std::exception passes through.
std::string error_text(const std::function<audio::StagedPair()>& f, audio::StagedPair* out = nullptr) {
  try {
    auto pair = f();
    if (out) *out = pair;
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Returns a bool so the caller can add which stop mode failed. Doubles are compared by their
// bytes, so equal NaNs match and a difference in the last bit counts.
bool same_stats(const audio::DualMonoStats& a, const audio::DualMonoStats& b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return a.channels == b.channels && a.frames == b.frames && a.bit_identical == b.bit_identical &&
         same(a.max_abs_diff, b.max_abs_diff) && same(a.level_diff_db, b.level_diff_db) &&
         a.inverted == b.inverted && same(a.worst_residual_db, b.worst_residual_db) &&
         same(a.mean_residual_db, b.mean_residual_db) && a.stopped_early == b.stopped_early &&
         a.one_side_silent == b.one_side_silent && a.keep_channel == b.keep_channel;
}

// The whole file is decoded first and fed in one call, which makes these figures independent of
// how a streamed decode splits its runs.
audio::DualMonoStats whole_file_stats(const fs::path& p) {
  auto [rate, channels] = audio::decode_audio_file(p);
  audio::DualMonoAnalyzer analyzer(channels.size(), rate);
  analyzer.feed_planar(channels);
  return audio::dual_mono_stats(std::move(analyzer));
}

// Inverted channels count as a refusal, though one is the exact negative of the other. The refused
// rows carry 0 in the last column, which is not read for them.
const Case kCases[] = {
    {"identical16", Layout::Identical, 16, true, 0},
    {"identical24", Layout::Identical, 24, true, 0},
    {"inverted16", Layout::Inverted, 16, false, 0},
    {"leftsilent24", Layout::LeftSilent, 24, true, 1},
    {"different16", Layout::Different, 16, false, 0},
    {"four16", Layout::FourIdentical, 16, true, 0},
    {"four24", Layout::FourIdentical, 24, true, 0},
    {"fourdiff24", Layout::FourOneDifferent, 24, false, 0},
};

}  // namespace

TEST(StripCodec, StreamedStripGivesTheBytesOfTheWholeFileStrip) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, wavpack and wvunpack";
  for (const std::string ext : {"flac", "wv"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(fmt::format("{}.{}", c.name, ext));
      // A fresh folder for each case, so a listing shows only what this case left behind.
      TempDir dir;
      const IntChannels channels = channels_for(c.layout, c.bits);
      const fs::path file = make_file(dir.path(), c.name, channels, c.bits, ext);
      // Kept to prove after both strips that neither wrote to its input.
      const Bytes original = read_bytes(file);
      const auto fields = audio::codec_for_path(file)->read_metadata(file.string()).fields;

      // The measurement, streamed, gives the whole buffer's figures, whether it
      // stops at its verdict or reads on.
      const audio::DualMonoStats whole = whole_file_stats(file);
      // Reading on past the verdict must not change a figure either, stopped_early included: both
      // modes are held against the same whole-file result.
      for (bool stop : {true, false}) {
        auto streamed = audio::analyze_file_runs(file.string(), stop);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->channels, channels.size());
        EXPECT_TRUE(same_stats(streamed->stats, whole)) << "stop " << stop;
      }
      // Only the layouts with an unrelated channel end early. The inverted pair is refused too,
      // but its analysis runs to the end.
      EXPECT_EQ(whole.stopped_early, c.layout == Layout::Different || c.layout == Layout::FourOneDifferent);

      audio::StagedPair streamed, decoded;
      // Both strips work on the same input in turn, and each stages its own result, so the two can
      // be compared below.
      const std::string streamed_error = error_text([&] { return audio::strip_codec_file(file.string()); }, &streamed);
      const std::string decoded_error =
          error_text([&] { return audio::strip_codec_file_decoded(file.string()); }, &decoded);
      // Covers success as well, when both strings are empty; a refusal must read the same from
      // either path.
      EXPECT_EQ(streamed_error, decoded_error);
      EXPECT_EQ(read_bytes(file), original) << "the original was written";
      if (!c.strips) {
        EXPECT_NE(streamed_error.find("Channels are not identical"), std::string::npos) << streamed_error;
        // A refusal by either strip must leave no staged file beside the original.
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{file.filename().string()});
        continue;
      }
      // Fatal on purpose: after a failure the staged path would be empty and the reads below would
      // have no file.
      ASSERT_EQ(streamed_error, "");
      EXPECT_EQ(streamed.original, file);
      // The staged file lies in the original's own folder, which is why folder listings can reveal
      // a leftover.
      EXPECT_EQ(streamed.staged.parent_path(), dir.path());
      const Bytes out = read_bytes(streamed.staged);
      EXPECT_TRUE(out == read_bytes(decoded.staged)) << "the streamed and whole-file strips differ";

      // One channel, the kept one's samples, the original's tags; the
      // reference decoders accept it (FLAC: its MD5 signature).
      auto [rate, mono] = audio::decode_audio_file(streamed.staged);
      ASSERT_EQ(mono.size(), 1u);
      // The size check has to be fatal, as the loop below indexes the source channel by the
      // decoded length.
      ASSERT_EQ(mono[0].size(), channels[c.kept].size());
      // Full scale is a power of two: 16 bits divide by 32768, so 12000 becomes 0.3662109375, and
      // 24 bits divide by 8388608. Integers of that size fit a float's 24-bit significand, so the
      // comparison can be exact.
      const double scale = 1.0 / double(std::int64_t(1) << (c.bits - 1));
      std::size_t wrong = 0;
      // Mismatches are counted rather than asserted one by one, so a bad strip reports a single
      // failure instead of up to 168000.
      for (std::size_t i = 0; i < mono[0].size(); ++i) wrong += mono[0][i] != float(double(channels[c.kept][i]) * scale);
      EXPECT_EQ(wrong, 0u);
      const auto now = audio::codec_for_path(streamed.staged)->read_metadata(streamed.staged.string()).fields;
      // Title and artist must have been read, or the loop below could pass over an empty map.
      EXPECT_GE(fields.size(), 2u);
      // Walks the original's fields: one that is missing shows as "(gone)", while a field added by
      // the strip is not an error.
      for (const auto& [key, value] : fields) EXPECT_EQ(now.count(key) ? now.at(key) : "(gone)", value) << key;
      const std::string check = ext == "flac" ? fmt::format("flac -s -t '{}'", streamed.staged.native())
                                              : fmt::format("wvunpack -q -v '{}'", streamed.staged.native());
      EXPECT_EQ(run(check), 0) << check;
    }
  }
}

TEST(StripCodec, DamagedFilesFailAndLeaveNoStagedFile) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, wavpack and wvunpack";
  for (const std::string ext : {"flac", "wv"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    // Identical channels give the analyser no reason to stop early, so the decode has to run into
    // the cut.
    const IntChannels channels = channels_for(Layout::Identical, 16);
    const fs::path file = make_file(dir.path(), "cut", channels, 16, ext);
    Bytes cut = read_bytes(file);
    // Two thirds remain, so the failure can come with a strip already under way, and whatever was
    // staged by then must be removed.
    cut.resize(cut.size() * 2 / 3);
    write_bytes(file, cut);
    const std::string streamed = error_text([&] { return audio::strip_codec_file(file.string()); });
    const std::string decoded = error_text([&] { return audio::strip_codec_file_decoded(file.string()); });
    // The two messages need not agree here, unlike in the test above; both strips just have to
    // fail.
    EXPECT_NE(streamed, "");
    EXPECT_NE(decoded, "");
    EXPECT_EQ(read_bytes(file), cut);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{file.filename().string()});

    // Not audio at all.
    write_bytes(file, bytes_of("not an audio file at all"));
    // Here the input fails from its first bytes, before there are samples to strip.
    EXPECT_NE(error_text([&] { return audio::strip_codec_file(file.string()); }), "");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{file.filename().string()});
  }
}

// Once the analyser has made up its mind the decode ends: a file whose
// channels differ from the start is refused without reading its damaged end.
TEST(StripCodec, DecodeEndsWhenTheAnalysisHasDecided) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, wavpack and wvunpack";
  for (const std::string ext : {"flac", "wv"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    IntChannels channels = channels_for(Layout::Different, 16);
    // The channels grow from 168000 to 960000 frames, which puts the end of the file far behind
    // the point where the verdict falls.
    for (auto& ch : channels) ch.resize(48000 * 20);  // the rest silent
    const fs::path file = make_file(dir.path(), "long", channels, 16, ext);
    Bytes cut = read_bytes(file);
    cut.resize(cut.size() - 2000);
    write_bytes(file, cut);

    std::size_t runs = 0, frames = 0;
    audio::decode_file_runs(
        file.string(), [](std::size_t, std::uint32_t, std::optional<std::uint64_t>) {},
        [&](const float* const*, std::size_t n) {
          ++runs;
          frames += n;
        },
        [&] { return runs == 2; });
    EXPECT_EQ(runs, 2u);
    // A quarter is 240000 of the 960000 frames, so two runs must stay well short of the damaged
    // end.
    EXPECT_LT(frames, channels[0].size() / 4);
    // Without a stop condition the same file throws. This proves the damage is real and that the
    // early end above is what avoided it.
    EXPECT_THROW(audio::decode_file_runs(
                     file.string(), [](std::size_t, std::uint32_t, std::optional<std::uint64_t>) {}, [](const float* const*, std::size_t) {}),
                 audio::AudioError);

    const std::string error = error_text([&] { return audio::strip_codec_file(file.string()); });
    // The refusal must be about the channels; a decode error here would mean the strip had read on
    // to the cut.
    EXPECT_NE(error.find("Channels are not identical"), std::string::npos) << error;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{file.filename().string()});
  }
}

// A recorder's take packed by the reference tool keeps its stored RIFF
// chunks (bext, iXML before the audio, a cue after it) and its tag items
// through the strip: unpacked by the reference unpacker, the mono file holds
// the original's chunks byte for byte, with fmt and data made one-channel.
TEST(StripCodec, WavPackStripCarriesTheStoredChunksAndTagItems) {
  if (!have_tools()) GTEST_SKIP() << "needs flac, wavpack and wvunpack";
  TempDir dir;
  const IntChannels channels = channels_for(Layout::Identical, 24);
  // The fixed part of a bext chunk, zero-filled, so the text fields copied in below are padded
  // with zeros up to their full width.
  Bytes bext(602, 0);
  const std::string desc = "sSPEED=023.976-ND\r\nsTAKE=03", orig = "Sound Devices",
                    ref = "USSDVAB1234567890123456789012345", history = "A=PCM,F=48000,W=24,M=stereo\r\n";
  std::memcpy(bext.data(), desc.data(), desc.size());
  std::memcpy(bext.data() + 256, orig.data(), orig.size());
  // This reference is exactly 32 characters, filling its field with no zero after it. A reader has
  // to stop at the field's width, or the date that follows would be joined on.
  std::memcpy(bext.data() + 288, ref.data(), ref.size());
  std::memcpy(bext.data() + 320, "2024-05-0607:08:09", 18);
  // The low four bytes of the little-endian time reference: 0x0A4C8000 is 172785664, the decimal
  // text expected from the metadata at the end.
  bext[338] = 0x00, bext[339] = 0x80, bext[340] = 0x4C, bext[341] = 0x0A;  // 172,785,664
  // The 29 bytes of history bring the chunk to 631, an odd size. RIFF pads such a chunk to an even
  // length, so the iXML chunk after it lines up only if the pad byte is handled.
  bext.insert(bext.end(), history.begin(), history.end());
  const Bytes ixml = bytes_of(
      "<?xml version=\"1.0\"?>\n<BWFXML>\n<PROJECT>Night Shoot</PROJECT>\n<SCENE>12A</SCENE>\n<TAKE>3</TAKE>\n"
      "<TAPE>DAY04</TAPE>\n</BWFXML>\n");
  // The sample packer doubles as a little-endian writer: three channels of one 4-byte sample give
  // a count of 1, an identifier of 1 and the position 4800.
  Bytes cue = pcm_le({{1}, {1}, {4800}}, 4);
  // The rest of the cue point: the chunk it refers to, two zero offsets and the sample offset
  // 0x12C0, again 4800. These count frames, not bytes, so they hold for one channel as well.
  Bytes rest = {'d', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x12, 0, 0};
  cue.insert(cue.end(), rest.begin(), rest.end());
  const fs::path wav = dir / "take.src.wav", wv = dir / "take.wv", unpacked = dir / "mono.wav";
  write_bytes(wav, wav_pcm(2, 48000, 24, pcm_le(channels, 3), {{"bext", bext}, {"iXML", ixml}}, {{"cue ", cue}}));
  ASSERT_EQ(run(fmt::format("wavpack -q -w Title=Rain -w 'Comment=Scene 12A' '{}' -o '{}'", wav.native(), wv.native())), 0);

  // Read inside a lambda so that the input object is destroyed before the strip opens the same
  // file.
  const auto items_before = [&] {
    audio::WavPackInput in = audio::WavPackInput::open_path(wv.string());
    return audio::read_wavpack_tag_items(in.context());
  }();
  audio::StagedPair pair = audio::strip_codec_file(wv.string());
  ASSERT_EQ(run(fmt::format("wvunpack -q '{}' -o '{}'", pair.staged.native(), unpacked.native())), 0);
  const Bytes mono = read_bytes(unpacked);
  // The order matters as well as the presence: the cue chunk must still follow the audio.
  EXPECT_EQ(chunk_ids(mono, false), (std::vector<std::string>{"fmt ", "bext", "iXML", "data", "cue "}));
  // The history text in here still says stereo; the strip carries the chunk as stored and does not
  // edit it.
  EXPECT_EQ(chunk_body(mono, "bext", false), bext);
  EXPECT_EQ(chunk_body(mono, "iXML", false), ixml);
  EXPECT_EQ(chunk_body(mono, "cue ", false), cue);
  EXPECT_EQ(chunk_body(mono, "fmt ", false), fmt_body(1, 1, 48000, 24));
  EXPECT_EQ(chunk_body(mono, "data", false), pcm_le({channels[0]}, 3));
  // The RIFF size counts what follows its own first eight bytes. The value stored for the stereo
  // file would be too large once the audio has halved from 1008000 to 504000 bytes.
  EXPECT_EQ(le32_at(mono, 4), mono.size() - 8);

  audio::WavPackInput in = audio::WavPackInput::open_path(pair.staged.string());
  const auto items_after = audio::read_wavpack_tag_items(in.context());
  ASSERT_EQ(items_after.size(), items_before.size());
  // Items are compared by index, so their order has to survive along with names and values.
  for (std::size_t i = 0; i < items_before.size(); ++i) {
    EXPECT_EQ(items_after[i].name, items_before[i].name);
    EXPECT_EQ(items_after[i].value, items_before[i].value) << items_before[i].name;
  }
  const auto md = audio::codec_for_path(pair.staged)->read_metadata(pair.staged.string());
  EXPECT_EQ(md.get("TimeReference"), "172785664");
  EXPECT_EQ(md.get("OriginatorReference"), ref);
  std::filesystem::remove(pair.staged);
}
