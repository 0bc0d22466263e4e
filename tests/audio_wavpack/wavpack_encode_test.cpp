// WavPack encoding: our files pass the reference verifier, unpack to valid
// WAV files holding the same samples, and carry their metadata; whatever
// cannot be written fails the encoding instead of being dropped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/wavpack/wavpack_codec.h"
#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"
#include "audio_wavpack/wavpack_test_util.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

// Encodes synthetic buffers to WavPack and checks the result from two sides: the external
// wvunpack, soxi and ffmpeg tools judge the files, and the project's own decoder must return the
// input samples exactly. sample_buffer supplies audio that survives the float-to-integer round
// trip, which is what makes exact comparison possible. The same input is then packed as one
// stream, in slices and through the incremental writer, and the results are compared with each
// other. Later tests cover metadata round trips, refused input and targets that must stay
// untouched after a failure. The header test at the end uses no fixture, so it runs even where the
// tools are absent.
class WavPackEncode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the bodies can call the tools without
    // checking for them again.
    if (!have_wavpack_tools()) GTEST_SKIP() << "sox, wavpack and wvunpack are needed";
  }
  // GoogleTest builds a new fixture for each test, so file names need to be unique only within one
  // test, and a test may count the entries in its directory.
  TempDir dir;
  WavPackCodec codec;
};

// A buffer exactly representable at the format's width, with full-scale
// extremes, a tone, and (for floats) values outside +-1.0.
AudioBuffer sample_buffer(SampleFormat format, std::uint16_t channels, std::size_t frames) {
  // Needs at least one frame, because v[0] is written unconditionally below.
  AudioBuffer b;
  b.sample_rate = 44100;
  b.channels = channels;
  b.sample_format = format;
  const int bits = bits_per_sample(format);
  // One quantization step of the integer format: 16 bits give 2^-15, 24 bits give 2^-23. Zero
  // marks a float format, which is left unrounded.
  const double step = is_float(format) ? 0 : std::ldexp(1.0, -(bits - 1));
  for (std::uint16_t c = 0; c < channels; ++c) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // The frequency grows with the channel number, so swapped or duplicated channels would show
      // up as sample differences.
      double x = 0.9 * std::sin(double(i) * 0.05 * (c + 1));
      // Rounding to a multiple of step makes the value one the integer format can hold. Without it
      // the encoder would have to round, and the exact comparisons after decoding would fail.
      if (step > 0) x = std::round(x / step) * step;
      v[i] = float(x);
    }
    v[0] = -1.0f;
    // The largest positive integer sample is one step below 1.0, for example 32767/32768 at 16
    // bits. At 32 bits the conversion to float rounds 1 - 2^-31 up to 1.0f, so there the encoder
    // is handed exactly 1.0. The 1.5f for floats shows that values beyond full scale are kept and
    // not clipped.
    if (frames > 1) v[1] = is_float(format) ? 1.5f : float(1.0 - step);
    b.samples.push_back(std::move(v));
  }
  return b;
}

std::string probe(const fs::path& wav) {
  // Standard error is merged into the output so that soxi's warnings can be searched for as well.
  // If the pipe can't be opened the result is an empty string, which fails the callers' searches
  // for expected text.
  FILE* p = ::popen(fmt::format("soxi {} 2>&1", quoted(wav)).c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

TEST_F(WavPackEncode, OurFilesVerifyAndUnpackToValidWavWithTheSameSamples) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::size_t frames;
    bool with_metadata;
    // WAV stores 8-bit samples unsigned and wider integers signed, hence the different wording
    // soxi is expected to print for Int8.
    std::string soxi_encoding;
  };
  // The Int8 case has 10001 one-byte samples, an odd data size, so its WAV file needs a pad byte
  // after the audio.
  const Case cases[] = {
      {SampleFormat::Int8, 1, 10001, true, "8-bit Unsigned Integer PCM"},
      {SampleFormat::Int16, 2, 10000, false, "16-bit Signed Integer PCM"},
      {SampleFormat::Int16, 2, 10000, true, "16-bit Signed Integer PCM"},
      {SampleFormat::Int24, 6, 5000, true, "24-bit Signed Integer PCM"},
      {SampleFormat::Int32, 2, 5000, true, "32-bit Signed Integer PCM"},
      {SampleFormat::Float32, 2, 5000, true, "32-bit Floating Point PCM"},
      {SampleFormat::Float32, 1, 333, false, "32-bit Floating Point PCM"},
  };
  AudioMetadata md;
  md.set("USER_DESCRIPTION", "Door slam, heavy");
  md.set("TAG_Year", "1999");
  md.set("BEXT_BWF_DESCRIPTION", "Door slam, heavy");
  md.set("INFO_INAM", "Door");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("format {} channels {} metadata {}", int(c.format), c.channels,
                             c.with_metadata));
    const AudioBuffer in = sample_buffer(c.format, c.channels, c.frames);
    const Bytes bytes = encode_wavpack(&in, c.with_metadata ? &md : nullptr);
    const fs::path wv = dir / fmt::format("ours{}.wv", n);
    // The counter advances only here, so the .wv file and the .wav file unpacked from it share a
    // number.
    const fs::path wav = dir / fmt::format("ours{}.wav", n++);
    write_bytes(wv, bytes);
    EXPECT_EQ(sh("wvunpack -q -v " + quoted(wv)), 0);
    ASSERT_EQ(sh(fmt::format("wvunpack -q -y {} -o {}", quoted(wv), quoted(wav))), 0);
    const std::string info = probe(wav);
    EXPECT_NE(info.find(fmt::format("Channels       : {}", c.channels)), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find(fmt::format("= {} samples", c.frames)), std::string::npos) << info;
    EXPECT_NE(info.find(c.soxi_encoding), std::string::npos) << info;
    // soxi can describe a file and still complain about its structure, so the absence of a warning
    // is checked separately from the fields above.
    EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
    // ffmpeg is an optional second opinion: where it isn't installed this check is left out and
    // the test goes on.
    if (sh("command -v ffmpeg") == 0) {
      EXPECT_EQ(sh(fmt::format("ffmpeg -nostdin -v error -xerror -i {} -f null -", quoted(wav))), 0);
    }
    // The unpacked file's length agrees with its RIFF size.
    const Bytes unpacked = read_bytes(wav);
    ASSERT_GE(unpacked.size(), 12u);
    // The RIFF size field at offset 4 leaves out the first 8 bytes, the chunk name and the size
    // itself. A missing or uncounted pad byte would break this equality.
    EXPECT_EQ(le32(unpacked.data() + 4) + 8ull, unpacked.size());
    // Our decoder gives back the samples we packed.
    const AudioBuffer out = codec.decode(bytes);
    EXPECT_EQ(out.sample_format, c.format);
    EXPECT_EQ(out.sample_rate, 44100u);
    EXPECT_EQ(out.samples, in.samples);
  }
}

// A long buffer is packed in slices side by side whose blocks are joined:
// slices of one or two blocks here. The joined file verifies and unpacks to
// the very WAV file that one encoder's file unpacks to; each slice starts
// its adaptation afresh, which costs little once slices are long.
TEST_F(WavPackEncode, SlicesJoinIntoTheStreamOneEncoderMakes) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::size_t frames;
    bool with_metadata;
  };
  const Case cases[] = {
      {SampleFormat::Int24, 1, 90001, true},  // odd data size: a pad byte after the audio
      {SampleFormat::Int16, 2, 100000, false},
      {SampleFormat::Float32, 2, 70000, true},
      {SampleFormat::Int24, 6, 50000, true},
  };
  AudioMetadata md;
  md.set("TAG_Year", "1999");
  md.set("BEXT_BWF_DESCRIPTION", "Door slam, heavy");
  md.pictures.push_back({"image/png", "Front cover", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("format {} channels {}", int(c.format), c.channels));
    const AudioBuffer in = sample_buffer(c.format, c.channels, c.frames);
    const AudioMetadata* meta = c.with_metadata ? &md : nullptr;
    // A slice length equal to the frame count puts the whole buffer in one slice, which gives the
    // single-encoder stream used as the reference.
    const Bytes whole = encode_wavpack(&in, meta, c.frames);
    const Bytes sliced = encode_wavpack(&in, meta, 1000);
    EXPECT_NE(whole, sliced);  // really packed in slices
    EXPECT_LT(double(sliced.size()) / double(whole.size()), 1.25);
    std::string unpacked[2];
    for (const Bytes* b : {&whole, &sliced}) {
      const fs::path wv = dir / fmt::format("s{}.wv", n), wav = dir / fmt::format("s{}.wav", n);
      ++n;
      write_bytes(wv, *b);
      EXPECT_EQ(sh("wvunpack -q -v " + quoted(wv)), 0);
      ASSERT_EQ(sh(fmt::format("wvunpack -q -y {} -o {}", quoted(wv), quoted(wav))), 0);
      const Bytes w = read_bytes(wav);
      // The comparison yields 0 for the whole stream and 1 for the sliced one, so the two WAV
      // files land in separate slots.
      unpacked[b == &sliced] = std::string(w.begin(), w.end());
      EXPECT_EQ(codec.decode(*b).samples, in.samples);
      if (meta) {
        EXPECT_EQ(codec.read_metadata_from_bytes(*b).get("TAG_Year"), "1999");
        EXPECT_EQ(codec.read_metadata_from_bytes(*b).pictures.size(), 1u);
      }
    }
    EXPECT_TRUE(unpacked[0] == unpacked[1]);
    // Guards the equality above against passing on two empty files: each frame takes at least one
    // byte, so a real file is larger than its frame count.
    EXPECT_GT(unpacked[0].size(), c.frames);
  }
  // Slices of the usual length; the file written from the pieces is the
  // same file.
  const AudioBuffer in = sample_buffer(SampleFormat::Int24, 2, 3'000'000);
  // No slice length is passed, so this and the in-memory call below both use the default one and
  // must agree byte for byte.
  codec.encode_to_file(&in, (dir / "long.wv").string());
  const Bytes sliced = encode_wavpack(&in, nullptr);
  EXPECT_EQ(read_bytes(dir / "long.wv"), sliced);
  EXPECT_EQ(sh("wvunpack -q -v " + quoted(dir / "long.wv")), 0);
  const Bytes whole = encode_wavpack(&in, nullptr, in.frames());
  // Differing bytes prove that 3,000,000 frames exceed the default slice length. If that default
  // is raised past this count, the buffer must grow too, or this check fails.
  EXPECT_NE(whole, sliced);
  EXPECT_LT(double(sliced.size()) / double(whole.size()), 1.01);
}

// Written a run at a time, in runs of any length, the file is the one
// encode_wavpack makes of the whole buffer, whole or cut into slices.
TEST_F(WavPackEncode, StreamWriterWritesTheBytesOfTheWholeBufferEncoding) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::size_t frames;
    bool with_metadata;
    std::size_t slice_frames;
  };
  const Case cases[] = {
      {SampleFormat::Int24, 1, 90001, true, kWavPackEncodeSliceFrames},  // pad byte after the audio
      {SampleFormat::Int16, 2, 100000, false, kWavPackEncodeSliceFrames},
      {SampleFormat::Float32, 2, 70000, true, 1000},
      {SampleFormat::Int24, 1, 90001, true, 1000},
      {SampleFormat::Int16, 4, 50000, true, 7000},
  };
  AudioMetadata md;
  md.set("TAG_Year", "1999");
  md.set("BEXT_BWF_DESCRIPTION", "Door slam, heavy");
  md.set("INFO_INAM", "Door slam");
  md.pictures.push_back({"image/png", "Front cover", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}});
  int n = 0;
  for (const Case& c : cases) {
    const AudioBuffer in = sample_buffer(c.format, c.channels, c.frames);
    const AudioMetadata* meta = c.with_metadata ? &md : nullptr;
    // The reference must use the same slice length as the writer, since a different cut gives
    // different bytes for the same audio.
    const Bytes want = encode_wavpack(&in, meta, c.slice_frames);
    // The first run exceeds all the frame counts, so the file is written in one call. The other
    // two end in a shorter run, for example 90001 = 21 * 4095 + 4006, and don't line up with
    // slices of 1000 or 7000 frames, so the writer has to carry frames across slice borders.
    for (std::size_t run : {std::size_t(1) << 20, std::size_t(4095), std::size_t(10007)}) {
      SCOPED_TRACE(fmt::format("format {} channels {} slices of {} runs of {}", int(c.format), c.channels,
                               c.slice_frames, run));
      const fs::path out = dir / fmt::format("w{}.wv", n++);
      // The frame count is announced before any audio is written, and finish() holds the writer to
      // it.
      WavPackStreamWriter writer(out.string(), {in.sample_rate, in.channels, in.sample_format, c.frames}, meta,
                                 c.slice_frames);
      std::vector<const float*> at(c.channels);
      for (std::size_t f = 0; f < c.frames; f += run) {
        // Samples are planar, so each channel's pointer moves forward by the frames already
        // written.
        for (std::size_t ch = 0; ch < c.channels; ++ch) at[ch] = in.samples[ch].data() + f;
        writer.write(at.data(), std::min(run, c.frames - f));
      }
      // The file is complete only after finish(), so it has to come before the bytes are read
      // back.
      writer.finish();
      EXPECT_TRUE(read_bytes(out) == want);
    }
  }

  // Other than the announced number of frames fails.
  const AudioBuffer in = sample_buffer(SampleFormat::Int16, 1, 1000);
  const float* at[] = {in.samples[0].data()};
  // One frame too few can only be noticed at the end, so write() succeeds and finish() fails.
  WavPackStreamWriter short_of((dir / "short.wv").string(), {in.sample_rate, 1, in.sample_format, 1001}, nullptr);
  short_of.write(at, 1000);
  EXPECT_NE(error_of([&] { short_of.finish(); }), "");
  // One frame too many is noticed as soon as it arrives, so here write() itself has to fail.
  WavPackStreamWriter over((dir / "over.wv").string(), {in.sample_rate, 1, in.sample_format, 999}, nullptr);
  EXPECT_NE(error_of([&] { over.write(at, 1000); }), "");
  // A zero frame count is refused by the constructor, with the same message encode_wavpack gives
  // for an empty buffer.
  EXPECT_EQ(error_of([&] { WavPackStreamWriter((dir / "none.wv").string(), {in.sample_rate, 1, in.sample_format, 0}, nullptr); }),
            "Empty audio buffer provided");
}

TEST_F(WavPackEncode, MetadataComesBackThroughTheTagAndTheHeader) {
  AudioMetadata md;
  md.set("TAG_Year", "1999");
  md.set("TAG_Mood", "Dark");
  md.set("USER_CATEGORY", "DOORS");
  // Longer than the fixed bext description field, so it comes back whole only if another copy is
  // stored and preferred on reading.
  md.set("BEXT_BWF_DESCRIPTION", std::string(300, 'd'));
  md.set("INFO_INAM", "Door slam");
  // The leading bytes are real PNG and JPEG signatures. The differing data lets the checks below
  // tell the two pictures apart and confirm their order.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 9, 9, 9, 9};
  md.pictures.push_back({"image/png", "Front cover", png});
  md.pictures.push_back({"image/jpeg", "Other", jpeg});
  AudioFile file;
  file.buffer = sample_buffer(SampleFormat::Int24, 2, 3000);
  file.metadata = md;
  // The upper-case extension must still select WavPack, since write_audio_file is given only the
  // path to go by.
  const fs::path target = dir / "Take.WV";
  write_audio_file(file, target);
  EXPECT_EQ(sh("wvunpack -q -v " + quoted(target)), 0);
  // The reference tool sees the items under their APEv2 names.
  EXPECT_EQ(sh(fmt::format("wvunpack -q -ss {} | grep -q 'Date:.*1999'", quoted(target))), 0);

  const AudioMetadata back = codec.read_metadata(target.string());
  EXPECT_EQ(back.get("TAG_Year"), "1999");
  EXPECT_EQ(back.get("TAG_Mood"), "Dark");
  EXPECT_EQ(back.get("USER_CATEGORY"), "DOORS");
  EXPECT_EQ(back.get("INFO_INAM"), "Door slam");
  // The whole description travels in the iXML document; the bext field holds 255 bytes.
  EXPECT_EQ(back.get("BEXT_BWF_DESCRIPTION"), std::string(300, 'd'));
  ASSERT_EQ(back.pictures.size(), 2u);
  EXPECT_EQ(back.pictures[0].data, png);
  EXPECT_EQ(back.pictures[0].mime_type, "image/png");
  EXPECT_EQ(back.pictures[1].data, jpeg);
  EXPECT_EQ(back.pictures[1].mime_type, "image/jpeg");
  EXPECT_EQ(codec.info(target.string()).description, std::string(300, 'd'));

  // Writing metadata again replaces it and keeps the audio.
  AudioMetadata other;
  other.set("TAG_Title", "Window");
  codec.write_metadata(target.string(), other);
  const AudioMetadata again = codec.read_metadata(target.string());
  EXPECT_EQ(again.get("TAG_Title"), "Window");
  // TAG_Mood was in the first set only. Its absence shows that the second write replaces the old
  // metadata and doesn't merge into it.
  EXPECT_FALSE(again.get("TAG_Mood"));
  EXPECT_TRUE(again.pictures.empty());
  EXPECT_EQ(codec.decode_file(target.string()).samples, file.buffer->samples);
}

TEST_F(WavPackEncode, WhatCannotBeWrittenFailsTheEncoding) {
  const AudioBuffer in = sample_buffer(SampleFormat::Int16, 2, 100);
  AudioMetadata zero_value;
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after "a". The same holds for the 7-byte key below.
  zero_value.fields["TAG_Title"] = std::string("a\0b", 3);
  EXPECT_EQ(error_of([&] { encode_wavpack(&in, &zero_value); }), "Invalid metadata value");
  AudioMetadata zero_key;
  zero_key.fields[std::string("TAG_a\0b", 7)] = "x";
  EXPECT_EQ(error_of([&] { encode_wavpack(&in, &zero_key); }), "Invalid metadata key");

  EXPECT_EQ(error_of([&] { encode_wavpack(nullptr, nullptr); }),
            "Cannot encode None AudioBuffer");
  AudioBuffer empty = in;
  // Only channel 0 is emptied while channel 1 keeps its 100 samples, so the emptiness check has to
  // come before the comparison of channel lengths to give this message.
  empty.samples[0].clear();
  EXPECT_EQ(error_of([&] { encode_wavpack(&empty, nullptr); }),
            "Empty audio buffer provided");
  AudioBuffer mismatch = in;
  mismatch.channels = 3;
  EXPECT_EQ(error_of([&] { encode_wavpack(&mismatch, nullptr); }),
            "Mismatch between channel count and data channels");
  AudioBuffer ragged = in;
  // Channel 0 sets the expected length, so the message names channel 1 as the one that differs.
  ragged.samples[1].resize(50);
  EXPECT_EQ(error_of([&] { encode_wavpack(&ragged, nullptr); }),
            "Channel 1 has 50 samples, expected 100");

  // A picture larger than an APEv2 tag may hold: an error, not a file
  // silently without its picture; the target is untouched.
  AudioFile file;
  file.buffer = in;
  file.metadata.emplace();
  // 20u << 20 is 20 MiB of picture data.
  file.metadata->pictures.push_back({"image/jpeg", "cover", Bytes(20u << 20, 0xFF)});
  const fs::path target = dir / "kept.wv";
  write_bytes(target, Bytes{'o', 'l', 'd'});
  EXPECT_NE(error_of([&] { write_audio_file(file, target); }).find("Failed to add picture"),
            std::string::npos);
  EXPECT_EQ(read_bytes(target), (Bytes{'o', 'l', 'd'}));
  // The old file must be the only entry, so a failed write may not leave a temporary file behind.
  // The encodings above stay in memory; a step added earlier that writes into this directory would
  // change the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(WavPackEncode, RewritingADamagedFileFailsAndLeavesIt) {
  const fs::path wv = make_wavpack(dir.path(), "24", 2, 1.0);
  Bytes b = read_bytes(wv);
  // Keeps two thirds of the file, so it still opens as WavPack but its audio stops before the
  // announced length. The rewrite must notice this before it replaces the target.
  b.resize(b.size() * 2 / 3);
  write_bytes(wv, b);
  AudioMetadata md;
  md.set("TAG_Title", "x");
  EXPECT_NE(error_of([&] { codec.write_metadata(wv.string(), md); }).find("ends early"),
            std::string::npos);
  EXPECT_EQ(read_bytes(wv), b);
}

TEST(WavPackHeader, IsACompleteRiffHeaderOrRf64WhenTooLarge) {
  WavHeaderLayout l;
  l.channels = 2;
  l.sample_rate = 48000;
  l.format = SampleFormat::Int24;
  l.channel_mask = 3;
  l.frames = 1000;
  WavHeader h = build_wav_header(l, {{"iXML", Bytes(1001, 'x')}});
  const Bytes& b = h.bytes;
  // 12 bytes of RIFF/WAVE start, 24 of fmt chunk (8 + 16), 1010 of iXML (8 + 1001 + 1 pad byte)
  // and 8 of data chunk header: 1054 in all.
  ASSERT_EQ(b.size(), 12u + 24 + 1010 + 8);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The size covers audio that isn't in the header yet: 1000 frames * 2 channels * 3 bytes = 6000,
  // so 1054 - 8 + 6000 = 7046.
  EXPECT_EQ(le32(b.data() + 4), b.size() - 8 + 6000);
  EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "data");
  EXPECT_EQ(le32(b.data() + b.size() - 4), 6000u);
  EXPECT_FALSE(h.pad_after_data);

  // 1,500,000,000 frames * 6 bytes is 9,000,000,000, more than a 32-bit size field can hold
  // (4,294,967,295), so the sizes must move to 64-bit fields.
  l.frames = 1500000000;  // 9 GB of samples
  h = build_wav_header(l, {});
  EXPECT_EQ(std::string(h.bytes.begin(), h.bytes.begin() + 4), "RF64");
  EXPECT_EQ(std::string(h.bytes.begin() + 12, h.bytes.begin() + 16), "ds64");
  // The ds64 chunk starts at offset 12 and its content at 20: first the 64-bit RIFF size, then at
  // 28 the 64-bit data size.
  EXPECT_EQ(le64(h.bytes.data() + 28), 9000000000ull);
  EXPECT_EQ(le64(h.bytes.data() + 20), h.bytes.size() - 8 + 9000000000ull);

  l.format = SampleFormat::Int8;
  l.channels = 1;
  // Seven one-byte samples make an odd data size. The pad byte belongs after the audio, so the
  // header can't contain it and reports it through the flag.
  l.frames = 7;
  EXPECT_TRUE(build_wav_header(l, {}).pad_after_data);
}

}  // namespace
