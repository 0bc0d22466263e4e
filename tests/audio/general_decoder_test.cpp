// The general decoder: files made by ffmpeg in many codecs and containers
// decode to the samples ffmpeg itself writes as raw float; damaged files give
// the damaged-data class; cancelling stops the stream; paths are files only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/audio_fixtures.h"
#include "audio/decode_any.h"
#include "audio/ffmpeg/general_decoder.h"
#include "audio/finite_samples.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::Bytes;
using orvane::test::run;

namespace {

struct GeneralFiles : ::testing::Test {
  orvane::test::TempDir dir;
  void SetUp() override {
    if (!orvane::test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  // A two-second stereo tone (different in each channel) encoded by ffmpeg.
  std::string make(const std::string& name, const std::string& codec_args, int rate = 44100,
                   double seconds = 2) {
    std::string out = path(name);
    std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|"
                      "0.3*sin(660*2*PI*t)+0.1*sin(3000*2*PI*t):s=" +
                      std::to_string(rate) + ":d=" + std::to_string(seconds) + "' " + codec_args +
                      " -y '" + out + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    return out;
  }
  // What ffmpeg decodes the file to, as interleaved 32-bit floats.
  std::vector<float> reference(const std::string& file) {
    std::string raw = file + ".f32";
    std::string cmd = "ffmpeg -v error -nostdin -i '" + file + "' -f f32le -y '" + raw + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    Bytes b = orvane::test::read_bytes(raw);
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
  }
};

std::vector<float> decode_interleaved(const std::string& file, std::uint16_t& channels) {
  GeneralDecoder d(file);
  std::vector<float> out;
  DecodedChunk chunk;
  channels = d.info().channels;
  while (d.next(chunk) == DecodeStep::Chunk) {
    EXPECT_EQ(chunk.channels, channels);
    auto s = chunk.interleaved();
    out.insert(out.end(), s.begin(), s.end());
  }
  EXPECT_EQ(d.frames_decoded() * channels, out.size());
  return out;
}

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct Case {
  const char* name;
  const char* args;
  const char* container;
  const char* codec;
  int rate = 44100;
};

TEST_F(GeneralFiles, DecodesWhatFfmpegDecodes) {
  const Case cases[] = {
      {"tone.mp3", "-c:a libmp3lame -b:a 128k", "mp3", "mp3float"},
      {"tone.m4a", "-c:a aac -b:a 128k", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {"tone.aac", "-c:a aac -b:a 96k", "aac", "aac"},
      {"tone.ogg", "-c:a libvorbis -q:a 4", "ogg", "vorbis"},
      {"alac.m4a", "-c:a alac -sample_fmt s32p", "mov,mp4,m4a,3gp,3g2,mj2", "alac"},
      {"adpcm-ima.wav", "-c:a adpcm_ima_wav", "wav", "adpcm_ima_wav"},
      {"adpcm-ms.wav", "-c:a adpcm_ms", "wav", "adpcm_ms"},
      {"pcm24.mkv", "-c:a pcm_s24le", "matroska,webm", "pcm_s24le", 96000},
      {"vorbis.mka", "-c:a libvorbis", "matroska,webm", "vorbis", 48000},
      {"pcm16.aif", "-c:a pcm_s16be", "aiff", "pcm_s16be"},
      {"u8.wav", "-c:a pcm_u8", "wav", "pcm_u8", 22050},
      {"tone.flac", "-c:a flac", "flac", "flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = make(c.name, c.args, c.rate);
    std::vector<float> want = reference(file);
    ASSERT_FALSE(want.empty());

    GeneralDecoder probe(file);
    EXPECT_EQ(probe.info().sample_rate, std::uint32_t(c.rate));
    EXPECT_EQ(probe.info().channels, 2);
    EXPECT_EQ(probe.info().container, c.container);
    EXPECT_EQ(probe.info().codec, c.codec);

    std::uint16_t channels = 0;
    std::vector<float> got = decode_interleaved(file, channels);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(max_difference(got, want), 1e-7f);

    // Planar chunks through the whole-file entry give the same samples.
    AudioBuffer buffer = decode_general_file(file);
    ASSERT_EQ(buffer.samples.size(), 2u);
    ASSERT_EQ(buffer.frames() * 2, want.size());
    EXPECT_EQ(buffer.sample_rate, std::uint32_t(c.rate));
    float worst = 0;
    for (std::size_t f = 0; f < buffer.frames(); ++f)
      for (std::size_t ch = 0; ch < 2; ++ch)
        worst = std::max(worst, std::abs(buffer.samples[ch][f] - want[f * 2 + ch]));
    EXPECT_LE(worst, 1e-7f);
  }
}

TEST_F(GeneralFiles, ReportsKnownLengthAndPlainFormat) {
  std::string wav = make("s24.wav", "-c:a pcm_s24le", 48000, 1);
  GeneralDecoder d(wav);
  ASSERT_TRUE(d.info().total_frames.has_value());
  EXPECT_EQ(*d.info().total_frames, 48000u);
  EXPECT_EQ(d.info().sample_format, SampleFormat::Int24);
  EXPECT_EQ(GeneralDecoder(make("s16.aif", "-c:a pcm_s16be")).info().sample_format,
            SampleFormat::Int16);
  EXPECT_EQ(GeneralDecoder(make("v.ogg", "-c:a libvorbis")).info().sample_format,
            SampleFormat::Float32);
}

TEST_F(GeneralFiles, DamagedFilesGiveTheDamagedDataClass) {
  // Files cut inside their data, and files whose packets are overwritten
  // with noise, each read to the end: every failure is damaged data, and a
  // cut is reported wherever the container states the length (a cut Ogg
  // file only looks shorter: its length is that of its last page).
  struct Damage {
    const char* name;
    const char* args;
    bool cut;     // cut inside the data, else overwrite a stretch of it
    bool report;  // the damage must be reported
  };
  const Damage damages[] = {
      {"cut.mp3", "-c:a libmp3lame", true, true},   {"cut.wav", "-c:a adpcm_ms", true, true},
      {"cut.m4a", "-c:a aac", true, true},          {"cut.mkv", "-c:a pcm_s16le", true, true},
      {"cut.aif", "-c:a pcm_s24be", true, true},    {"cut.ogg", "-c:a libvorbis", true, false},
      {"noise.mp3", "-c:a libmp3lame", false, true}, {"noise.ogg", "-c:a libvorbis", false, false},
      {"noise.m4a", "-c:a alac", false, false},     {"noise.mkv", "-c:a libvorbis", false, false},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.name);
    std::string file = make(dmg.name, dmg.args, 44100, 4);
    Bytes b = orvane::test::read_bytes(file);
    if (dmg.cut) {
      b.resize(b.size() / 2 + 7);
    } else {
      std::uint32_t x = 12345;
      for (std::size_t i = b.size() / 2; i < b.size() / 2 + 4000; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = std::uint8_t(x >> 16);
      }
    }
    orvane::test::write_bytes(file, b);
    std::size_t damaged = 0, chunks = 0;
    try {
      GeneralDecoder d(file);
      DecodedChunk chunk;
      for (int guard = 0; guard < 100000; ++guard) {
        try {
          if (d.next(chunk) != DecodeStep::Chunk) break;
          ++chunks;
        } catch (const DecodeError& e) {
          EXPECT_EQ(e.kind(), DecodeErrorKind::DamagedData) << e.what();
          ++damaged;
        }
      }
    } catch (const DecodeError& e) {
      // Damage can also stop the file from opening (an MP4 index cut off).
      EXPECT_EQ(e.stage(), DecodeStage::Probe) << e.what();
      ++damaged;
    }
    if (dmg.report) {
      EXPECT_GT(damaged, 0u);
    }
    EXPECT_GT(chunks + damaged, 0u);
  }
}

TEST_F(GeneralFiles, CancelStopsWithinOnePacket) {
  std::string file = make("long.ogg", "-c:a libvorbis", 44100, 20);
  int asked = 0;
  GeneralDecoderOptions options;
  options.cancelled = [&] { return ++asked > 5; };
  GeneralDecoder d(file, options);
  DecodedChunk chunk;
  DecodeStep step;
  int chunks = 0;
  while ((step = d.next(chunk)) == DecodeStep::Chunk) ++chunks;
  EXPECT_EQ(step, DecodeStep::Cancelled);
  EXPECT_LE(chunks, 6);
  EXPECT_LT(d.frames_decoded(), 44100u);

  bool stop = true;
  try {
    decode_general_file(file, [&] { return stop; });
    ADD_FAILURE() << "a cancelled decode returned";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
}

TEST_F(GeneralFiles, OpeningFailuresAreClassedByStage) {
  auto stage_of = [](const std::string& file) {
    try {
      GeneralDecoder d(file);
    } catch (const DecodeError& e) {
      return std::pair(e.stage(), std::string(e.what()));
    }
    return std::pair(DecodeStage::Decode, std::string("opened"));
  };
  auto [missing, missing_text] = stage_of(path("missing.mp3"));
  EXPECT_EQ(missing, DecodeStage::Open);
  EXPECT_EQ(missing_text, "No such file or directory (os error 2)");

  orvane::test::write_bytes(path("text.mp3"), orvane::test::bytes_of("not audio at all\n"));
  EXPECT_EQ(stage_of(path("text.mp3")).first, DecodeStage::Probe);

  // A video-only file has no audio track.
  std::string video = path("video.mkv");
  ASSERT_EQ(run("ffmpeg -v error -nostdin -f lavfi -i testsrc=d=0.2:s=32x32 -c:v ffv1 -y '" +
                video + "'"),
            0);
  EXPECT_EQ(stage_of(video), std::pair(DecodeStage::Track, std::string("no audio track")));

  // A playlist naming another file is not followed.
  std::string wav = make("secret.wav", "-c:a pcm_s16le");
  orvane::test::write_bytes(path("list.m3u8"),
                            orvane::test::bytes_of("#EXTM3U\n#EXTINF:2,\n" + wav + "\n"));
  EXPECT_EQ(stage_of(path("list.m3u8")).first, DecodeStage::Probe);

  auto outcome = decode_general_file_isolated(path("text.mp3"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.error().empty());
}

TEST_F(GeneralFiles, PathsThatLookLikeUrlsAreFiles) {
  std::string made = make("plain.wav", "-c:a pcm_s16le", 8000, 0.5);
  for (const char* name : {"pipe:0.wav", "concat:plain.wav", "http:x.wav"}) {
    std::filesystem::copy_file(made, path(name));
    std::uint16_t channels = 0;
    EXPECT_EQ(decode_interleaved(path(name), channels).size(), 8000u) << name;
  }
}

}  // namespace

namespace {

// The frames of a FLAC stream: everything after its metadata blocks.
Bytes flac_frames(const Bytes& file) {
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= file.size();) {
    last = file[at] & 0x80;
    at += 4 + (std::size_t(file[at + 1]) << 16 | std::size_t(file[at + 2]) << 8 | file[at + 3]);
  }
  return Bytes(file.begin() + std::ptrdiff_t(std::min(at, file.size())), file.end());
}

}  // namespace

// A stream that changes its rate part way is refused, not played at the
// first rate; samples that are not numbers never come out of any decoder;
// WAV, AIFF, FLAC and WavPack take our own codecs' road.
TEST_F(GeneralFiles, WrongSoundIsAnErrorNeverAResult) {
  if (!orvane::test::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
  const std::string a = make("a.wav", "-c:a pcm_s16le -ac 1", 44100, 0.5);
  const std::string b = make("b.wav", "-c:a pcm_s16le -ac 1", 48000, 0.5);
  ASSERT_EQ(run("flac -s -f '" + a + "' -o '" + path("a.flac") + "' && flac -s -f '" + b + "' -o '" +
                path("b.flac") + "'"),
            0);
  Bytes joined = orvane::test::read_bytes(path("a.flac"));
  const Bytes later = flac_frames(orvane::test::read_bytes(path("b.flac")));
  joined.insert(joined.end(), later.begin(), later.end());
  orvane::test::write_bytes(path("joined.flac"), joined);
  EXPECT_NE(orvane::test::error_of([&] { decode_general_file(path("joined.flac")); }).find("sample rate changes"),
            std::string::npos);
  EXPECT_NE(orvane::test::error_of([&] { decode_any_file(path("joined.flac")); }), "(no error)");

  // 24 valid bits in 32-bit containers, extensible: exact through our codec,
  // and never NaN from the general decoder.
  Bytes fmt = orvane::test::fmt_extensible(1, 1, 48000, 32);
  fmt[18] = 24;
  Bytes data;
  const std::int32_t values[] = {0x400000, -0x400000, 0x7FFFFF, -0x800000, 1, 0};
  for (std::int32_t v : values) orvane::test::put_le32(data, std::uint32_t(v) << 8);
  orvane::test::write_bytes(path("ext.wav"), orvane::test::riff_wave({{"fmt ", fmt}, {"data", data}}));
  AudioBuffer ours = decode_any_file(path("ext.wav"));
  ASSERT_EQ(ours.samples.size(), 1u);
  ASSERT_EQ(ours.samples[0].size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(ours.samples[0][i], float(values[i]) / 8388608.f) << i;
  try {
    for (float f : decode_general_file(path("ext.wav")).samples[0]) EXPECT_TRUE(std::isfinite(f));
  } catch (const AudioError&) {
  }

  // A float file holding NaN and infinity is an error on both roads.
  Bytes nan;
  for (float f : {0.5f, std::nanf(""), -INFINITY, 0.25f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    orvane::test::put_le32(nan, bits);
  }
  orvane::test::write_bytes(path("nan.wav"),
                            orvane::test::riff_wave({{"fmt ", orvane::test::fmt_body(3, 1, 48000, 32)}, {"data", nan}}));
  EXPECT_EQ(orvane::test::error_of([&] { decode_any_file(path("nan.wav")); }), kNonFiniteSamples);
  EXPECT_EQ(orvane::test::error_of([&] { decode_general_file(path("nan.wav")); }), kNonFiniteSamples);

  EXPECT_TRUE(read_by_own_codecs("x/Take.WAV"));
  EXPECT_TRUE(read_by_own_codecs("take.aif"));
  EXPECT_TRUE(read_by_own_codecs("take.wv"));
  EXPECT_FALSE(read_by_own_codecs("take.mp3"));
  // Other formats, and WAV layouts our codec does not read, take the general decoder's road.
  const std::string ogg = make("tone.ogg", "-c:a libvorbis", 44100, 0.3);
  EXPECT_EQ(decode_any_file(ogg).samples.size(), 2u);
  const std::string adpcm = make("adpcm.wav", "-c:a adpcm_ima_wav", 44100, 0.3);
  EXPECT_EQ(decode_any_file(adpcm).samples.size(), 2u);
}
