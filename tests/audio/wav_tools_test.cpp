// WAV files made by sox and ffmpeg decode to the samples those tools write
// raw; our encodes and metadata are read back by sox, ffprobe and mediainfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "audio/codecs/wav/wav_codec.h"
#include "audio/container/chunks.h"
#include "audio/container/pcm_samples.h"
#include "audio/metadata/metadata_parsers.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::Bytes;
using orvane::test::run;

namespace {

struct Tools : ::testing::Test {
  orvane::test::TempDir dir;
  WavCodec wav;
  // A skip raised in SetUp also keeps the test body from running. mediainfo is not on the list
  // because a single test needs it.
  void SetUp() override {
    for (const char* t : {"sox", "ffmpeg", "ffprobe"})
      if (!orvane::test::have_tool(t)) GTEST_SKIP() << t << " is not installed";
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  // ASSERT_EQ returns from this helper alone, so after a failed command the calling test is marked
  // as failed but carries on.
  void sh(const std::string& cmd) { ASSERT_EQ(run(cmd), 0) << cmd; }
  // Returns what the command prints, by way of a file that each call overwrites. It uses EXPECT_EQ
  // because the fatal assertions need a function returning void.
  std::string output_of(const std::string& cmd) {
    std::string out = path("cmd-out.txt");
    EXPECT_EQ(run(cmd + " > '" + out + "'"), 0) << cmd;
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// Expected float of each raw integer sample, interleaved.
std::vector<float> raw_to_float(const Bytes& raw, SampleFormat format) {
  std::vector<float> out;
  std::size_t w = bits_per_sample(format) / 8;
  // The bound tests a whole sample, so an incomplete one at the end is ignored and no case reads
  // past the buffer.
  for (std::size_t i = 0; i + w <= raw.size(); i += w) {
    const std::uint8_t* p = raw.data() + i;
    switch (format) {
      case SampleFormat::Int8: out.push_back(float(int(p[0]) - 128) / 128.f); break;
      case SampleFormat::Int16: out.push_back(float(std::int16_t(le16(p))) / 32768.f); break;
      case SampleFormat::Int24: {
        // The three bytes go into the top of a 32-bit word, and the signed shift back down spreads
        // the sign bit. For 00 00 80 the word is 0x80000000, which shifts to -8388608 and gives
        // -1.
        std::int32_t v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                      std::uint32_t(p[2]) << 24) >> 8;
        out.push_back(float(v) / 8388608.f);
        break;
      }
      // Large values do not fit the 24 significant bits of a float and are rounded here. The
      // comparison is exact, so the decoder has to round the same way.
      case SampleFormat::Int32: out.push_back(float(std::int32_t(le32(p))) * 0x1p-31f); break;
      case SampleFormat::Float32: {
        // Copied as bytes because p need not be aligned for a float. The value is not scaled.
        float f;
        std::memcpy(&f, p, 4);
        out.push_back(f);
        break;
      }
    }
  }
  return out;
}

// Puts one sample of each channel per frame, the order used in raw files. Every channel must hold
// at least frames() samples.
std::vector<float> interleave(const AudioBuffer& b) {
  std::vector<float> out;
  for (std::size_t f = 0; f < b.frames(); ++f)
    for (const auto& ch : b.samples) out.push_back(ch[f]);
  return out;
}

// One file to produce and compare. When make is empty the test builds an ffmpeg command from
// format and channels; raw turns the finished WAV into headerless samples.
struct Made {
  const char* name;
  const char* make;  // {out} is replaced by the file
  const char* raw;   // {in} and {out}
  SampleFormat format;
  int channels;
};

// Wraps each path in single quotes for the shell. The search starts again from the beginning after
// each replacement, so a path must not contain a placeholder itself, or the loop would not end; it
// must not contain a single quote either.
std::string with_paths(std::string s, const std::string& in, const std::string& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}}) {
    std::size_t p;
    while ((p = s.find(key)) != std::string::npos) s.replace(p, key.size(), "'" + value + "'");
  }
  return s;
}

}  // namespace

TEST_F(Tools, DecodesWhatSoxAndFfmpegWrite) {
  // The raw samples come from the WAV already written, not from a second synthesis, so even random
  // noise can be compared exactly.
  const char* sox_raw = "sox {in} -t raw {out}";
  const char* ff = "ffmpeg -v error -y -f lavfi -i 'sine=f=330:d=0.3' -f lavfi -i "
                   "'anoisesrc=d=0.3:a=0.9' -filter_complex '[0][1]amerge=inputs=2' ";
  Made cases[] = {
      {"sox-u8", "sox -n -r 8000 -c 1 -b 8 -e unsigned {out} synth 0.2 sine 300", sox_raw,
       SampleFormat::Int8, 1},
      {"sox-s16", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.2 sine 300 sine 500", sox_raw,
       SampleFormat::Int16, 2},
      {"sox-s24", "sox -n -r 48000 -c 2 -b 24 {out} synth 0.2 noise gain -1", sox_raw,
       SampleFormat::Int24, 2},
      {"sox-s32", "sox -n -r 48000 -c 1 -b 32 {out} synth 0.2 noise", sox_raw,
       SampleFormat::Int32, 1},
      {"sox-f32", "sox -n -r 48000 -c 2 -b 32 -e floating-point {out} synth 0.2 sine 300 gain 3",
       sox_raw, SampleFormat::Float32, 2},
      {"sox-6ch", "sox -n -r 48000 -c 6 -b 24 {out} synth 0.5 noise", sox_raw,
       SampleFormat::Int24, 6},
      {"ffmpeg-s16", "", "ffmpeg -v error -y -i {in} -f s16le {out}", SampleFormat::Int16, 2},
      {"ffmpeg-s24-8ch", "", "ffmpeg -v error -y -i {in} -f s24le {out}", SampleFormat::Int24, 8},
      {"ffmpeg-f32", "", "ffmpeg -v error -y -i {in} -f f32le {out}", SampleFormat::Float32, 2},
      {"ffmpeg-u8", "", "ffmpeg -v error -y -i {in} -f u8 {out}", SampleFormat::Int8, 2},
  };
  // For each row a tool writes a WAV, the same tool extracts its raw samples, and our decode must
  // match them. The file is then rebuilt with extra chunks and decoded again.
  for (const Made& c : cases) {
    std::string wav_path = path(std::string(c.name) + ".wav");
    std::string raw_path = path(std::string(c.name) + ".raw");
    std::string make = c.make;
    if (make.empty()) {
      // The last branch takes any remaining format as 32-bit float, so an Int32 row with an empty
      // make would need a branch of its own.
      std::string codec = c.format == SampleFormat::Int16   ? "pcm_s16le"
                          : c.format == SampleFormat::Int24 ? "pcm_s24le"
                          : c.format == SampleFormat::Int8  ? "pcm_u8"
                                                            : "pcm_f32le";
      // Both generated signals are merged first, and -ac then sets the channel count the row
      // expects. The title makes the file carry text metadata beside its audio.
      make = std::string(ff) + "-ac " + std::to_string(c.channels) + " -ar 48000 -c:a " + codec +
             " -metadata title=Odd {out}";
    }
    sh(with_paths(make, "", wav_path));
    sh(with_paths(c.raw, wav_path, raw_path));
    AudioBuffer buf = wav.decode_file(wav_path);
    EXPECT_EQ(buf.sample_format, c.format) << c.name;
    EXPECT_EQ(buf.channels, c.channels) << c.name;
    EXPECT_EQ(interleave(buf), raw_to_float(orvane::test::read_bytes(raw_path), c.format))
        << c.name;

    // The same file with odd-sized and unknown chunks around its audio.
    Bytes original = orvane::test::read_bytes(wav_path);
    std::vector<OutChunk> chunks;
    // Sizes of 3, 7 and 5 are odd, so each of these chunks needs a pad byte. They stand before
    // fmt, between fmt and data, and after the last chunk, so each place where the walk could slip
    // is covered.
    chunks.push_back(OutChunk::owned(chunk_id("odd "), Bytes{1, 2, 3}));
    for (const auto& ch : parse_chunks(original, false)) {
      chunks.push_back(OutChunk::borrowed(ch.id, ch.data));
      if (ch.id == chunk_id("fmt ")) chunks.push_back(OutChunk::owned(chunk_id("zzzz"), Bytes(7, 9)));
    }
    chunks.push_back(OutChunk::owned(chunk_id("tail"), Bytes(5, 1)));
    Bytes rebuilt = write_container(chunk_id("RIFF"), chunk_id("WAVE"), chunks, false);
    // Compared with the first decode, which has just been checked against the tool, so a
    // difference here points to the chunk walk.
    EXPECT_EQ(wav.decode(rebuilt).samples, buf.samples) << c.name;
  }
}

TEST_F(Tools, OurEncodesReadBackBitExact) {
  // Each row names one sample layout in the terms of our encoder, sox, ffmpeg and ffprobe. The
  // four must agree, or the byte comparison fails for reasons outside the encoder.
  struct Case {
    SampleFormat format;
    const char* sox_encoding;
    const char* ffmpeg_raw;
    const char* ffprobe_codec;
  } cases[] = {
      {SampleFormat::Int8, "-e unsigned -b 8", "u8", "pcm_u8"},
      {SampleFormat::Int16, "-e signed -b 16", "s16le", "pcm_s16le"},
      {SampleFormat::Int24, "-e signed -b 24", "s24le", "pcm_s24le"},
      {SampleFormat::Int32, "-e signed -b 32", "s32le", "pcm_s32le"},
      {SampleFormat::Float32, "-e floating-point -b 32", "f32le", "pcm_f32le"},
  };
  for (const auto& c : cases) {
    AudioBuffer b;
    b.sample_rate = 48000;
    b.channels = 3;
    b.sample_format = c.format;
    b.samples.assign(3, {});
    // 4801 frames of 3 channels make 14403 samples, so 8-bit and 24-bit data have odd lengths.
    // Each channel has its own frequency, which exposes swapped channels, and the third peaks at
    // 1.2 to exercise clamping in the integer formats.
    for (int f = 0; f < 4801; ++f)
      for (int ch = 0; ch < 3; ++ch)
        b.samples[std::size_t(ch)].push_back(
            float(std::sin(0.01 * f * (ch + 1)) * (ch == 2 ? 1.2 : 0.8)));
    Bytes bytes = wav.encode(&b);
    std::string name = std::string("enc-") + c.ffmpeg_raw;
    std::string wav_path = path(name + ".wav");
    orvane::test::write_bytes(wav_path, bytes);
    // The encoder writes a 44-byte header and nothing after the samples, so the rest of the file
    // can be compared whole with the raw output.
    Bytes samples(bytes.begin() + 44, bytes.end());

    sh(with_paths(std::string("sox {in} -t raw ") + c.sox_encoding + " {out}", wav_path,
            path(name + ".sox")));
    Bytes from_sox = orvane::test::read_bytes(path(name + ".sox"));
    if (c.format != SampleFormat::Float32) {
      EXPECT_EQ(from_sox, samples) << name;
    } else {
      // sox carries samples as 32-bit integers and clips them to full scale.
      auto theirs = raw_to_float(from_sox, c.format), ours = interleave(b);
      // Equal sizes must be certain before the loop indexes both vectors.
      ASSERT_EQ(theirs.size(), ours.size());
      for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(theirs[i], std::clamp(ours[i], -1.f, 1.f), 1e-6f) << i;
    }
    // ffmpeg passes float samples through without clipping, so here all five formats are compared
    // byte for byte, the 1.2 peaks included.
    sh(with_paths(std::string("ffmpeg -v error -y -i {in} -f ") + c.ffmpeg_raw + " {out}", wav_path,
            path(name + ".ff")));
    EXPECT_EQ(orvane::test::read_bytes(path(name + ".ff")), samples) << name;
    auto probe = nlohmann::json::parse(output_of(with_paths(
        "ffprobe -v error -show_streams -of json {in}", wav_path, "")));
    // ffprobe reports the channel count as a number but the sample rate as a string, hence the
    // quotes in the last check.
    auto stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_name"], c.ffprobe_codec);
    EXPECT_EQ(stream["channels"], 3);
    EXPECT_EQ(stream["sample_rate"], "48000");
  }
}

TEST_F(Tools, ReadsBextAndId3MadeByFfmpeg) {
  // bext with and without a coding history.
  for (bool history : {false, true}) {
    // The two runs differ in the coding history, the part of variable length after the fixed bext
    // fields. The other fields must read the same with and without it.
    std::string p = path(history ? "bext-h.wav" : "bext.wav");
    sh(with_paths(std::string("ffmpeg -v error -y -f lavfi -i 'sine=d=0.1' -c:a pcm_s16le -write_bext 1 "
                        "-metadata description='Door slam' -metadata originator=Jane "
                        "-metadata originator_reference=REF9 -metadata time_reference=96000 ") +
                (history ? "-metadata coding_history='A=PCM,F=44100' " : "") + "{out}",
            "", p));
    AudioMetadata md = wav.read_metadata(p);
    EXPECT_EQ(md.get("Description"), "Door slam");
    // The originator in the file is exposed under the designer name, the reverse of what writing
    // does.
    EXPECT_EQ(md.get("USER_DESIGNER"), "Jane");
    EXPECT_EQ(md.get("OriginatorReference"), "REF9");
    EXPECT_EQ(md.get("TimeReference"), "96000");
    // A missing field and an empty one both count as no history.
    EXPECT_EQ(md.get("CodingHistory").value_or(""), history ? "A=PCM,F=44100" : "");
  }
  // ID3 v2.3, v2.4 and v1 tags as ffmpeg writes them into MP3 files.
  for (const char* version : {"3", "4"}) {
    std::string mp3 = path(std::string("t") + version + ".mp3");
    sh(with_paths(std::string("ffmpeg -v error -y -f lavfi -i 'sine=d=0.1' -id3v2_version ") + version +
                " -metadata title='Rain Heavy' -metadata artist=Jane -metadata album=Weather "
                "-metadata genre=Ambience -metadata date=2021 {out}",
            "", mp3));
    Bytes bytes = orvane::test::read_bytes(mp3);
    AudioMetadata md;
    // The parser gets the whole MP3, so it has to stop at the end of the tag and not read audio as
    // frames.
    parse_id3(md, bytes);
    EXPECT_EQ(md.get("ID3Version"), std::string("2.") + version + ".0");
    EXPECT_EQ(md.get("TAG_Title"), "Rain Heavy");
    EXPECT_EQ(md.get("TAG_Artist"), "Jane");
    EXPECT_EQ(md.get("TAG_Album"), "Weather");
    EXPECT_EQ(md.get("TAG_Genre"), "Ambience");
    // ID3 v2.3 and v2.4 keep the date in different frames; both must arrive under one name.
    EXPECT_EQ(md.get("TAG_Year"), "2021");

    // The same tag inside a WAV "id3 " chunk.
    std::size_t tag_len = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 |
                                (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    // The tag size is stored in four bytes of 7 bits each and leaves out the 10-byte header. Bytes
    // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the tag is 267 bytes long. Cutting there leaves the
    // MP3 audio out of the chunk.
    Bytes tag(bytes.begin(), bytes.begin() + std::ptrdiff_t(tag_len));
    std::string w = path(std::string("id3-") + version + ".wav");
    orvane::test::write_bytes(w, orvane::test::riff_wave(
                                     {{"fmt ", orvane::test::fmt_body(1, 1, 8000, 16)},
                                      {"data", Bytes(4, 0)},
                                      {"id3 ", tag}}));
    EXPECT_EQ(wav.read_metadata(w).get("TAG_Album"), "Weather");
  }
  // ffmpeg writes version 1 only beside version 2: the stream after the v2 tag.
  std::string v1 = path("v1.mp3");
  sh(with_paths("ffmpeg -v error -y -f lavfi -i 'sine=d=0.1' -write_id3v1 1 "
                "-metadata title=Thunder -metadata artist=Jane -metadata album=Storms "
                "-metadata date=1999 {out}",
                "", v1));
  Bytes whole = orvane::test::read_bytes(v1);
  std::size_t v2_len = 10 + ((whole[6] & 0x7F) << 21 | (whole[7] & 0x7F) << 14 |
                             (whole[8] & 0x7F) << 7 | (whole[9] & 0x7F));
  // With the version 2 tag removed, only the version 1 tag in the last 128 bytes is left to find.
  // Had it stayed, the version check below could not tell which tag was read.
  Bytes stream(whole.begin() + std::ptrdiff_t(v2_len), whole.end());
  AudioMetadata md1;
  parse_id3(md1, stream);
  EXPECT_EQ(md1.get("ID3Version"), "1.0");
  // Version 1 fields come back without the TAG_ prefix, except for the artist.
  EXPECT_EQ(md1.get("Title"), "Thunder");
  EXPECT_EQ(md1.get("Album"), "Storms");
  EXPECT_EQ(md1.get("Year"), "1999");
  EXPECT_EQ(md1.get("TAG_Artist"), "Jane");
}

TEST_F(Tools, MediainfoReadsWhatWeWrite) {
  // Checked here and not in SetUp, so the other tests still run where mediainfo is missing.
  if (!orvane::test::have_tool("mediainfo")) GTEST_SKIP() << "mediainfo is not installed";
  AudioBuffer b{{std::vector<float>(4800, 0.1f)}, 48000, 1, SampleFormat::Int16};
  std::string p = path("mi.wav");
  orvane::test::write_bytes(p, wav.encode(&b));
  AudioMetadata md;
  md.set("USER_DESCRIPTION", "Glass & metal crash");
  md.set("USER_DESIGNER", "Jane Doe");
  md.set("OriginationDate", "2024-05-06");
  md.set("CodingHistory", "A=PCM,F=48000,W=16");
  // Adds the metadata to the file in place, after the audio written above.
  wav.write_metadata(p, md);
  auto info = nlohmann::json::parse(output_of(with_paths("mediainfo --Output=JSON {in}", p, "")));
  // Track 0 describes the file as a whole and track 1 the audio. The count of 4800 in track 1
  // confirms that adding chunks left the audio length as it was.
  auto general = info["media"]["track"][0];
  EXPECT_EQ(general["Description"], "Glass & metal crash");
  // mediainfo uses its own names: the designer appears as Producer and the coding history as
  // Encoded_Library_Settings.
  EXPECT_EQ(general["Producer"], "Jane Doe");
  EXPECT_EQ(general["Encoded_Library_Settings"], "A=PCM,F=48000,W=16");
  EXPECT_EQ(info["media"]["track"][1]["SamplingCount"], "4800");

  AudioMetadata back = wav.read_metadata(p);
  EXPECT_EQ(back.get("Description"), "Glass &amp; metal crash");
  EXPECT_EQ(back.get("USER_DESIGNER"), "Jane Doe");
  EXPECT_EQ(back.get("CodingHistory"), "A=PCM,F=48000,W=16");
}
