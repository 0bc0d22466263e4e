// WAV validation, decoding, encoding and file details, on files built byte
// by byte for the cases tools do not produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wav/wav_decode.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::error_of;
using orvane::test::Bytes;
using orvane::test::fmt_body;
using orvane::test::fmt_extensible;
using orvane::test::riff_wave;

namespace {


// Packs each value as a signed 16-bit sample, low byte first, so -32768 becomes 00 80 and -1
// becomes FF FF. For several channels the caller lists the values interleaved, frame by frame.
Bytes pcm16(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) orvane::test::put_le16(b, std::uint16_t(std::int16_t(v)));
  return b;
}

}  // namespace

TEST(WavValidate, ChecksSizeAndSignature) {
  WavCodec wav;
  EXPECT_EQ(error_of([&] { wav.validate(Bytes(11, 0)); }), "File too small to be a valid WAV");
  // The explicit length of 12 keeps the zero bytes, where a plain C string would end at the first
  // one. The size field of 4 covers just "WAVE", so a header without any chunks passes: validate
  // does not ask for fmt or data.
  Bytes minimal = orvane::test::bytes_of(std::string("RIFF\4\0\0\0WAVE", 12));
  EXPECT_EQ(error_of([&] { wav.validate(minimal); }), "(no error)");
  // Only the first four bytes change and "WAVE" stays, so the refusal has to come from the
  // container signature.
  for (const char* magic : {"RIFX", "RF64"}) {
    Bytes b = minimal;
    std::memcpy(b.data(), magic, 4);
    EXPECT_EQ(error_of([&] { wav.validate(b); }), "Invalid WAV File: Missing RIFF/WAVE signature");
  }
}

TEST(WavDecode, RefusesMalformedFilesWithTheirMessages) {
  WavCodec wav;
  // Each row pairs a file with the exact message decode must give. A stereo 16-bit frame takes 4
  // bytes, so 3 data bytes hold no frame. The row with data ahead of fmt has both chunks and still
  // fails, because their order matters too.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"43 bytes", [] {
         // 12 header bytes, 8 chunk header bytes and 23 of payload make 43, and the resize drops a
         // pad byte if there is one. That is one byte short of the 44 a header with a 16-byte fmt
         // and an empty data chunk needs.
         Bytes b = riff_wave({{"abcd", Bytes(23, 0)}});
         b.resize(43);
         return b;
       }(), "WAV file too small: 43 bytes"},
      {"less than a frame", riff_wave({{"fmt ", fmt_body(1, 2, 8000, 16)}, {"data", Bytes(3, 0)}}),
       "No audio frames found in data"},
      {"data before fmt",
       riff_wave({{"data", Bytes(8, 0)}, {"fmt ", fmt_body(1, 2, 8000, 16)}}),
       "Unsupported bit depth"},
      {"no data", riff_wave({{"fmt ", fmt_body(1, 2, 8000, 16)}, {"LIST", Bytes(20, 0)}}),
       "Missing 'fmt ' or 'data' chunk"},
      {"float64", riff_wave({{"fmt ", fmt_body(3, 1, 8000, 64)}, {"data", Bytes(16, 0)}}),
       "Unsupported format: tag 3, bits 64"},
      {"12-bit", riff_wave({{"fmt ", fmt_body(1, 1, 8000, 12)}, {"data", Bytes(16, 0)}}),
       "Unsupported format: tag 1, bits 12"},
      {"a-law", riff_wave({{"fmt ", fmt_body(6, 1, 8000, 8)}, {"data", Bytes(16, 0)}}),
       "Unsupported format: tag 6, bits 8"},
      {"extensible float 24",
       riff_wave({{"fmt ", fmt_extensible(3, 1, 8000, 24)}, {"data", Bytes(12, 0)}}),
       "Unsupported extensible format: subformat 3, bits 24"},
      {"zero channels", riff_wave({{"fmt ", fmt_body(1, 0, 8000, 16)}, {"data", Bytes(16, 0)}}),
       "Invalid WAV file: the fmt chunk declares no channels"},
      {"data past the end", [] {
         Bytes b = riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", Bytes(16, 0)}});
         // Offset 40 is the low byte of the data size: 12 for the RIFF header, 24 for the fmt
         // chunk, 4 for the data id. The size goes from 16 to 255 while 16 bytes follow.
         b[40] = 0xFF;
         return b;
       }(), "failed to fill whole buffer"},
      {"cut size field", [] {
         Bytes b = riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", Bytes(16, 0)}});
         // A chunk id and one of its four size bytes, placed after a complete data chunk. The
         // expected error shows that the chunk walk goes on to the end of the file instead of
         // stopping at the audio.
         b.insert(b.end(), {'a', 'b', 'c', 'd', 1});
         return b;
       }(), "failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { wav.decode(c.bytes); }), c.error) << c.name;
}

// Integer samples are divided by a power of two, 2^(bits - 1). The values chosen here are exact in
// a float, so the vectors can be compared with plain equality.
TEST(WavDecode, ConvertsEveryFormatToFullScaleFloat) {
  WavCodec wav;
  auto one = [&](Bytes fmt, Bytes data) {
    return wav.decode(riff_wave({{"fmt ", fmt}, {"data", data}}));
  };
  // Eight-bit WAV samples are unsigned with silence at 128: 0 gives -128/128 = -1, and 64 gives
  // -64/128 = -0.5.
  auto b8 = one(fmt_body(1, 1, 8000, 8), {0, 128, 255, 64});
  EXPECT_EQ(b8.sample_format, SampleFormat::Int8);
  EXPECT_EQ(b8.samples[0], (std::vector<float>{-1.f, 0.f, 127.f / 128, -0.5f}));
  // Interleaved input: channel 0 takes the values at even positions (-32768, 16384, 1) and channel
  // 1 those at odd positions (32767, 0, -1).
  auto b16 = one(fmt_body(1, 2, 44100, 16), pcm16({-32768, 32767, 16384, 0, 1, -1}));
  EXPECT_EQ(b16.samples[0], (std::vector<float>{-1.f, 0.5f, 1.f / 32768}));
  EXPECT_EQ(b16.samples[1], (std::vector<float>{32767.f / 32768, 0.f, -1.f / 32768}));
  EXPECT_EQ(b16.channels, 2);
  EXPECT_EQ(b16.sample_rate, 44100u);
  // Low byte first, 00 00 80 is 0x800000, the most negative 24-bit value, and FF FF 7F is 8388607,
  // the largest.
  auto b24 = one(fmt_extensible(1, 1, 48000, 24), {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F});
  EXPECT_EQ(b24.sample_format, SampleFormat::Int24);
  EXPECT_EQ(b24.samples[0], (std::vector<float>{-1.f, 8388607.f / 8388608}));
  auto b32 = one(fmt_body(1, 1, 48000, 32), {0, 0, 0, 0x80, 0, 0, 0, 0x40});
  EXPECT_EQ(b32.samples[0], (std::vector<float>{-1.f, 0.5f}));
  // Both values lie beyond full scale and must come back unchanged, as float samples are neither
  // scaled nor clamped. Copying their memory gives valid WAV data on a little-endian host.
  float raw[2] = {1.5f, -2.25f};
  Bytes fb(8);
  std::memcpy(fb.data(), raw, 8);
  auto bf = one(fmt_extensible(3, 1, 48000, 32), fb);
  EXPECT_EQ(bf.sample_format, SampleFormat::Float32);
  EXPECT_EQ(bf.samples[0], (std::vector<float>{1.5f, -2.25f}));
}

TEST(WavDecode, IgnoresTrailingBytesAndStepsOverOddChunks) {
  WavCodec wav;
  // The 5-byte chunk is followed by a pad byte that its size does not count; without stepping over
  // it, the next header would be read one byte early. The data holds 6 bytes, one 4-byte frame and
  // 2 left over, which are dropped.
  auto buf = wav.decode(riff_wave({{"fmt ", fmt_body(1, 2, 8000, 16)},
                                   {"odd ", Bytes(5, 0xAB)},
                                   {"data", pcm16({1, 2, 3})}}));
  ASSERT_EQ(buf.samples[0].size(), 1u);
  EXPECT_EQ(buf.samples[1][0], 2.f / 32768);
}

TEST(WavDecode, ParallelAndSerialConversionAgree) {
  const std::size_t frames = 48000, channels = 6;
  Bytes data;
  // 7919 is odd, so the low 16 bits repeat only after 65536 samples, and a block written a few
  // frames off shows up in the comparison.
  for (std::size_t i = 0; i < frames * channels; ++i)
    orvane::test::put_le16(data, std::uint16_t((i * 7919) & 0xFFFF));
  Bytes file = riff_wave({{"fmt ", fmt_body(1, 6, 48000, 16)}, {"data", data}});
  WavDecodeOptions serial;
  serial.parallel = false;
  auto a = decode_wav_bytes(file, serial);
  auto b = decode_wav_bytes(file, {});
  EXPECT_EQ(a.samples, b.samples);
  ASSERT_EQ(b.samples.size(), channels);
  // An independent check, in case both conversions are wrong in the same way. Channel 5 of frame 1
  // is sample 1 * 6 + 5 = 11, and 11 * 7919 = 87109 keeps 21573 in its low 16 bits.
  EXPECT_EQ(b.samples[5][1], float(std::int16_t((11 * 7919) & 0xFFFF)) / 32768);
}

TEST(WavEncode, WritesThePlainHeaderAndConvertsWithClamping) {
  WavCodec wav;
  EXPECT_EQ(error_of([&] { wav.encode(nullptr); }), "Cannot encode None AudioBuffer");
  AudioBuffer b24{{{0.f, 0.5f, -1.f}}, 48000, 1, SampleFormat::Int24};
  Bytes out = wav.encode(&b24);
  // Three 24-bit samples take 9 bytes after the 44-byte header, so the RIFF size is 36 + 9 = 45.
  // Format tag 1 at offset 20 shows that 24-bit audio gets the plain header, not the extensible
  // one.
  ASSERT_EQ(out.size(), 44u + 9);
  EXPECT_EQ(out[4], 45);  // RIFF size
  EXPECT_EQ(out[40], 9);  // data size, no pad byte
  EXPECT_EQ(out[16], 16);
  EXPECT_EQ(out[20], 1);

  // Full scale is 32768, one more than the largest sample, so 1.0 and 2.0 both clamp to 32767
  // while -1.0 fits exactly. NaN has no place on the scale and becomes silence.
  AudioBuffer b16{{{1.f, -1.f, 0.5f, 0.f, std::nanf(""), 2.f}}, 8000, 1, SampleFormat::Int16};
  Bytes o16 = wav.encode(&b16);
  auto s16 = [&](int i) { return std::int16_t(o16[44 + 2 * i] | (o16[45 + 2 * i] << 8)); };
  EXPECT_EQ(s16(0), 32767);
  EXPECT_EQ(s16(1), -32768);
  EXPECT_EQ(s16(2), 16384);
  EXPECT_EQ(s16(3), 0);
  EXPECT_EQ(s16(4), 0);
  EXPECT_EQ(s16(5), 32767);

  // Silence is 128 here, and NaN must land there and not on 0, which is the negative peak.
  AudioBuffer b8{{{0.f, std::nanf(""), -1.f, 1.f}}, 8000, 1, SampleFormat::Int8};
  Bytes o8 = wav.encode(&b8);
  EXPECT_EQ(Bytes(o8.begin() + 44, o8.end()), (Bytes{128, 128, 0, 255}));

  AudioBuffer b32{{{1.f, -1.f}}, 8000, 1, SampleFormat::Int32};
  // A float has 24 significant bits, so 1.f - 0x1p-31f rounds to 1.f, just as 2147483647 / 2^31
  // does on decoding.
  EXPECT_EQ(wav.decode(wav.encode(&b32)).samples[0], (std::vector<float>{1.f - 0x1p-31f, -1.f}));
  // 3.0 survives the round trip: clamping applies to the integer formats, not to float, which is
  // written with format tag 3.
  AudioBuffer bf{{{3.f}, {-0.25f}}, 8000, 2, SampleFormat::Float32};
  Bytes of = wav.encode(&bf);
  EXPECT_EQ(of[20], 3);
  EXPECT_EQ(wav.decode(of).samples, bf.samples);
}

TEST(WavInfo, ReadsDetailsWithoutDecoding) {
  orvane::test::TempDir dir;
  WavCodec wav;
  Bytes bext(602, 0);
  // The description field starts the bext chunk and is blank padded; the date sits at 320, after
  // fields of 256, 32 and 32 bytes. info trims the first and turns the colons of the second into
  // dashes.
  std::memcpy(bext.data(), "  Rain  ", 8);
  std::memcpy(bext.data() + 320, "2021:07:04", 10);
  Bytes data = orvane::test::bytes_of(std::string(96000, '\0'));
  auto path = dir / "a.wav";
  Bytes file = riff_wave({{"bext", bext}, {"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", data}});
  file.resize(file.size() - 50000);  // the data chunk now claims more than the file holds
  orvane::test::write_bytes(path, file);
  AudioDetails d = wav.info(path.string());
  EXPECT_EQ(d.description, "Rain");
  EXPECT_EQ(d.origination_date, "2021-07-04");
  // Computed from the size the data chunk claims: 96000 bytes at 48000 * 4 bytes per second is
  // half a second. The 46000 bytes really present would give about 0.24.
  EXPECT_EQ(d.duration, "00:00.500");
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bits_per_sample, 16);
  // The same file fails to decode, since decoding needs the audio bytes that info does without.
  EXPECT_EQ(error_of([&] { wav.decode_file(path.string()); }), "failed to fill whole buffer");
}

TEST(WavInfo, FallsBackToIxmlAndId3Descriptions) {
  orvane::test::TempDir dir;
  WavCodec wav;
  auto info = [&](std::vector<std::pair<std::string, Bytes>> chunks) {
    auto path = dir / "x.wav";
    orvane::test::write_bytes(path, riff_wave(chunks));
    return wav.info(path.string());
  };
  // A bext chunk that is present but blank must not hide the description held in a later chunk.
  Bytes empty_bext(602, 0);
  auto d = info({{"bext", empty_bext},
                 {"iXML", orvane::test::bytes_of("x\nUSER_DESCRIPTION = Thunder\n")},
                 {"fmt ", fmt_body(1, 1, 8000, 4)}});
  EXPECT_EQ(d.description, "Thunder");
  // This file has no data chunk, but d3 below shows that this alone gives zero. The unknown
  // duration comes from the 4-bit depth, which is less than one byte per sample.
  EXPECT_EQ(d.duration, "Unknown");

  Bytes id3 = orvane::test::bytes_of(std::string("ID3\3\0\0\0\0\0\0", 10));
  // The frame size 0x0f is 15: one encoding byte, "eng", an empty description with its terminator,
  // and 10 characters of text. The tag header before it declares a size of 0, and the comment is
  // still found.
  Bytes comm = orvane::test::bytes_of(std::string("COMM\0\0\0\x0f\0\0\0eng\0Hail storm", 25));
  id3.insert(id3.end(), comm.begin(), comm.end());
  // Without a fmt chunk info does not fail: the rate stays 0 and the duration is unknown.
  auto d2 = info({{"ID3 ", id3}, {"data", Bytes(4, 0)}});
  EXPECT_EQ(d2.description, "Hail storm");
  EXPECT_EQ(d2.sample_rate, 0u);
  EXPECT_EQ(d2.duration, "Unknown");

  auto d3 = info({{"fmt ", fmt_body(1, 1, 8000, 16)}});
  EXPECT_EQ(d3.duration, "00:00.000");
}
