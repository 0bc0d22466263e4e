// AIFF and AIFF-C: files built byte by byte for damaged and unusual cases,
// files made by sox decoded against the raw samples sox writes, our encodes
// read back by sox, and metadata chunks written and read again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstring>
#include <fstream>
#include <functional>

#include "audio/audio_error.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::error_of;
using orvane::test::Bytes;
using orvane::test::put_be16;
using orvane::test::put_be32;
using orvane::test::run;

namespace {



// Builds a COMM body of 18 bytes: channels, frames, bits and the 10-byte rate. With a compression
// code it grows to 24: four characters of code and an empty, padded compression name. The values
// go in unchecked, so tests can declare impossible ones.
Bytes comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate,
           const char* compression = nullptr) {
  Bytes b;
  put_be16(b, channels);
  put_be32(b, frames);
  put_be16(b, bits);
  auto r = write_aiff_rate(rate);
  b.insert(b.end(), r.begin(), r.end());
  if (compression) {
    b.insert(b.end(), compression, compression + 4);
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

// Writes the offset field and a block size of 0 ahead of the samples. The offset is only declared:
// a caller that wants a gap has to put the gap bytes into samples itself.
Bytes ssnd(const Bytes& samples, std::uint32_t offset = 0) {
  Bytes b;
  put_be32(b, offset);
  put_be32(b, 0);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// "FORM" size form-type and the chunks; a chunk's stored size may be forced.
struct Chunk {
  std::string id;
  Bytes body;
  // Replaces only the number written in the size field; the body and its padding still follow the
  // real length, which is how the damaged files are made.
  std::optional<std::uint32_t> size = std::nullopt;
};
Bytes form(const std::vector<Chunk>& chunks, const char* type = "AIFF") {
  Bytes b = orvane::test::bytes_of("FORM");
  // Placeholder for the FORM size, filled in once the chunks are known.
  put_be32(b, 0);
  b.insert(b.end(), type, type + 4);
  for (const auto& c : chunks) {
    b.insert(b.end(), c.id.begin(), c.id.end());
    put_be32(b, c.size.value_or(std::uint32_t(c.body.size())));
    b.insert(b.end(), c.body.begin(), c.body.end());
    // Chunks start on even offsets, so an odd body gets a pad byte that the chunk's own size does
    // not count.
    if (c.body.size() & 1) b.push_back(0);
  }
  // The size leaves out the 8 bytes of "FORM" and the field itself. An 18-byte COMM and an 8-byte
  // SSND make 12 + 26 + 16 = 54 bytes, so 46 is stored, big-endian, as 00 00 00 2E.
  std::uint32_t size = std::uint32_t(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
  return b;
}

// The channel count comes from the outer vector and the inner lengths are not compared, so a test
// can build a buffer with uneven channels.
AudioBuffer buffer_of(SampleFormat format, std::uint32_t rate,
                      std::vector<std::vector<float>> samples) {
  AudioBuffer b;
  b.channels = std::uint16_t(samples.size());
  b.samples = std::move(samples);
  b.sample_rate = rate;
  b.sample_format = format;
  return b;
}

}  // namespace

TEST(AiffCodec, ValidatesSignature) {
  AiffCodec aiff;
  // One byte less than the 12-byte header of id, size and form type.
  EXPECT_EQ(error_of([&] { aiff.validate(Bytes(11, 0)); }), "File too small to be a valid AIFF");
  // A form without chunks is exactly 12 bytes, so it passes the length check and the changed id is
  // what gets refused.
  Bytes riff = form({}, "WAVE");
  std::memcpy(riff.data(), "RIFF", 4);
  EXPECT_EQ(error_of([&] { aiff.validate(riff); }), "Not a FORM file");
  EXPECT_EQ(error_of([&] { aiff.validate(form({}, "8SVX")); }), "Not an AIFF file");
  // error_of returns "(no error)" when nothing is thrown. A bare header is enough here, as
  // validate does not ask for chunks.
  EXPECT_EQ(error_of([&] { aiff.validate(form({}, "AIFF")); }), "(no error)");
  EXPECT_EQ(error_of([&] { aiff.validate(form({}, "AIFC")); }), "(no error)");
}

TEST(AiffCodec, SampleRateBytes) {
  struct Case {
    std::uint32_t rate;
    // The first four bytes of an 80-bit extended float: sign and exponent, then the top of the
    // mantissa. 44100 is 0xAC44 with its highest bit at 2^15, so the exponent is 16383 + 15 =
    // 0x400E. 8000 has its highest bit at 2^12, giving 0x400B and the mantissa 0x1F40 shifted left
    // by 3, 0xFA00.
    std::array<std::uint8_t, 4> head;
  };
  for (const Case& c : {Case{44100, {0x40, 0x0E, 0xAC, 0x44}}, Case{48000, {0x40, 0x0E, 0xBB, 0x80}},
                        Case{96000, {0x40, 0x0F, 0xBB, 0x80}}, Case{22050, {0x40, 0x0D, 0xAC, 0x44}},
                        Case{8000, {0x40, 0x0B, 0xFA, 0x00}}, Case{0, {0, 0, 0, 0}}}) {
    auto r = write_aiff_rate(c.rate);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), r.begin())) << c.rate;
    // These rates fit in 16 significant bits, so the lower mantissa bytes must be zero.
    for (int i = 4; i < 10; ++i) EXPECT_EQ(r[std::size_t(i)], 0) << c.rate;
    EXPECT_EQ(read_aiff_rate(r), c.rate);
  }
  // An exponent of all ones is infinity; the reader clamps it to the largest 32-bit value instead
  // of overflowing.
  std::array<std::uint8_t, 10> huge{0x7F, 0xFF, 0x80};
  EXPECT_EQ(read_aiff_rate(huge), 0xFFFFFFFFu);
  // The bytes of 44100 with the sign bit set; a negative rate reads as 0.
  std::array<std::uint8_t, 10> negative{0xC0, 0x0E, 0xAC, 0x44};
  EXPECT_EQ(read_aiff_rate(negative), 0u);
}

TEST(AiffCodec, DecodesLayoutsAndRefusesDamage) {
  AiffCodec aiff;
  // Big-endian 16-bit stereo after a 6-byte gap the SSND offset field steps over.
  Bytes pcm = {0x40, 0x00, 0xC0, 0x00, 0x00, 0x01, 0x7F, 0xFF};
  Bytes gapped = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  gapped.insert(gapped.end(), pcm.begin(), pcm.end());
  auto b = aiff.decode(form({{"COMM", comm(2, 2, 16, 44100)}, {"SSND", ssnd(gapped, 6)}}));
  ASSERT_EQ(b.samples.size(), 2u);
  // Samples are interleaved, so the first channel takes 0x4000 and 0x0001: 16384 / 32768 = 0.5 and
  // 1 / 32768. The second takes 0xC000 and 0x7FFF.
  EXPECT_EQ(b.samples[0], (std::vector<float>{0.5f, 1.f / 32768}));
  EXPECT_EQ(b.samples[1], (std::vector<float>{-0.5f, 32767.f / 32768}));
  EXPECT_EQ(b.sample_format, SampleFormat::Int16);
  EXPECT_EQ(b.sample_rate, 44100u);
  // AIFF-C little-endian ("sowt") and big-endian float.
  Bytes sowt = {0x00, 0x40, 0x00, 0xC0};
  b = aiff.decode(form({{"COMM", comm(1, 2, 16, 48000, "sowt")}, {"SSND", ssnd(sowt)}}, "AIFC"));
  EXPECT_EQ(b.samples[0], (std::vector<float>{0.5f, -0.5f}));
  Bytes fl32 = {0x3F, 0x00, 0x00, 0x00, 0xBE, 0x80, 0x00, 0x00};
  b = aiff.decode(form({{"COMM", comm(1, 2, 32, 48000, "fl32")}, {"SSND", ssnd(fl32)}}, "AIFC"));
  // 0x3F000000 is 0.5 and 0xBE800000 is -0.25 as big-endian IEEE floats, and they pass through
  // unscaled.
  EXPECT_EQ(b.samples[0], (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(b.sample_format, SampleFormat::Float32);

  struct Bad {
    Bytes file;
    std::string error;
  };
  Bytes ok_comm = comm(1, 2, 16, 44100);
  // A forced size of 4 is less than the 8 bytes of SSND's own fields. A size of 400 runs past the
  // file, so the chunk counts as missing. With SSND ahead of COMM the samples arrive before their
  // format is known. An offset of 9 is one more than the 8 sample bytes, and a 4-byte COMM ends
  // inside its fields.
  const std::vector<Bad> bad = {
      {form({{"COMM", comm(1, 2, 12, 44100)}, {"SSND", ssnd(pcm)}}), "Unsupported bit depth: 12"},
      {form({{"COMM", ok_comm}, {"SSND", ssnd(pcm), 4}, {"ANNO", Bytes(8, 'a')}}),
       "Invalid SSND chunk size"},
      {form({{"COMM", ok_comm}, {"SSND", ssnd(pcm), 400}}), "Missing 'COMM' or 'SSND' chunk"},
      {form({{"SSND", ssnd(pcm)}, {"COMM", ok_comm}}), "Unsupported bit depth"},
      {form({{"COMM", ok_comm}}), "Missing 'COMM' or 'SSND' chunk"},
      {form({{"COMM", ok_comm}, {"SSND", ssnd(pcm, 9)}}), "Invalid SSND chunk: its offset lies past its end"},
      {form({{"COMM", comm(0, 2, 16, 44100)}, {"SSND", ssnd(pcm)}}),
       "Invalid AIFF file: the COMM chunk declares no channels"},
      {form({{"COMM", comm(1, 2, 16, 44100, "ima4")}, {"SSND", ssnd(pcm)}}, "AIFC"),
       "Unsupported AIFF-C compression: ima4"},
      {form({{"COMM", Bytes(4, 0)}}), "failed to fill whole buffer"},
  };
  for (const Bad& c : bad) EXPECT_EQ(error_of([&] { aiff.decode(c.file); }), c.error);

  // Every truncation of a valid file gives an error or a shorter buffer, and
  // a frame count in the header far beyond the data allocates nothing extra.
  Bytes whole = form({{"COMM", comm(2, 0xFFFFFFFF, 16, 44100)}, {"SSND", ssnd(pcm)}});
  // Eight sample bytes at 4 bytes per stereo frame give 2 frames, whatever the header claims.
  EXPECT_EQ(aiff.decode(whole).frames(), 2u);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
    // Only AudioError is accepted; another exception, such as std::bad_alloc or std::out_of_range,
    // escapes and fails the test.
    try {
      aiff.decode(cut);
    } catch (const AudioError&) {
    }
  }
}

TEST(AiffCodec, EncodeRefusesUnevenChannels) {
  AiffCodec aiff;
  EXPECT_EQ(error_of([&] { aiff.encode(nullptr); }), "Cannot encode None AudioBuffer");
  AudioBuffer empty = buffer_of(SampleFormat::Int16, 44100, {});
  EXPECT_EQ(error_of([&] { aiff.encode(&empty); }), "Cannot encode empty audio buffer");
  // The first channel sets the expected length, and the channel index in the message counts from
  // 0.
  AudioBuffer uneven = buffer_of(SampleFormat::Int16, 44100, {{0, 0, 0}, {0, 0}});
  EXPECT_EQ(error_of([&] { aiff.encode(&uneven); }), "Channel 1 has 2 samples, expected 3");
}

TEST(AiffCodec, InfoReadsCommAndDescription) {
  orvane::test::TempDir dir;
  AiffCodec aiff;
  auto path = (dir / "a.aif").string();
  // A COMT body with one comment: count 1, time stamp 0, marker 0, text length 9 and the text.
  // That is 19 bytes, so form adds a pad byte before the next chunk.
  Bytes comt;
  put_be16(comt, 1);
  put_be32(comt, 0);
  put_be16(comt, 0);
  put_be16(comt, 9);
  for (char c : std::string("Door slam")) comt.push_back(std::uint8_t(c));
  // The empty ANNO comes before COMT and must not win as the description. SSND holds no samples,
  // so the duration can only come from COMM: 88200 / 44100 = 2 seconds.
  orvane::test::write_bytes(path, form({{"COMM", comm(2, 88200, 16, 44100)},
                                        {"ANNO", {}},
                                        {"COMT", comt},
                                        {"SSND", ssnd({})}}));
  AudioDetails d = aiff.info(path);
  EXPECT_EQ(d.duration, "00:02.000");
  EXPECT_EQ(d.description, "Door slam");
  EXPECT_EQ(d.sample_rate, 44100u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bits_per_sample, 16);
  EXPECT_EQ(d.origination_date, "");
  // Without a rate no duration can be computed, so a COMM with rate 0 is reported as if there were
  // no valid one.
  orvane::test::write_bytes(path, form({{"COMM", comm(2, 88200, 16, 0)}, {"SSND", ssnd({})}}));
  EXPECT_EQ(error_of([&] { aiff.info(path); }), "Could not find valid COMM chunk in AIFF file");
}

TEST(AiffCodec, MetadataWrittenAfterSoundAndReadBack) {
  orvane::test::TempDir dir;
  AiffCodec aiff;
  auto path = (dir / "m.aif").string();
  AudioBuffer buf = buffer_of(SampleFormat::Int16, 44100, {{0.25f, -0.25f, 0.5f}});
  Bytes encoded = aiff.encode(&buf);
  Bytes id3 = orvane::test::bytes_of("ID3 junk");
  // Appends a chunk by hand: its id, the big-endian size 8 and then the 8 bytes of id3. The FORM
  // size is not adjusted here; the form_size check below demands that it fits the file after
  // write_metadata.
  encoded.insert(encoded.end(), {'I', 'D', '3', ' ', 0, 0, 0, 8});
  encoded.insert(encoded.end(), id3.begin(), id3.end());
  orvane::test::write_bytes(path, encoded);

  AudioMetadata md;
  // An empty value tells the two readers apart: read_metadata returns it as present and empty,
  // while read_metadata_from_bytes leaves TAG_Title out.
  md.set("NAME", "");
  md.set("AUTH", "Field Crew");
  md.set("COPYRIGHT", "2026 Orvane");
  aiff.write_metadata(path, md);
  Bytes file = orvane::test::read_bytes(path);
  // The ID3 chunk after the sound data is kept; the samples are intact.
  EXPECT_EQ(aiff.decode(file).samples, buf.samples);
  EXPECT_NE(std::search(file.begin(), file.end(), id3.begin(), id3.end()), file.end());
  auto read = aiff.read_metadata(path);
  EXPECT_EQ(read.get("NAME"), "");
  EXPECT_EQ(read.get("AUTH"), "Field Crew");
  EXPECT_EQ(read.get("COPYRIGHT"), "2026 Orvane");
  EXPECT_EQ(read.sample_rate, 44100u);
  auto tags = aiff.read_metadata_from_bytes(file);
  // The byte reader names the same chunks by TAG_ keys, so AUTH comes back as TAG_Artist.
  EXPECT_EQ(tags.get("TAG_Artist"), "Field Crew");
  EXPECT_EQ(tags.get("TAG_Copyright"), "2026 Orvane");
  EXPECT_FALSE(tags.get("TAG_Title"));
  std::uint32_t form_size = std::uint32_t(file[4]) << 24 | std::uint32_t(file[5]) << 16 |
                            std::uint32_t(file[6]) << 8 | file[7];
  EXPECT_EQ(form_size, file.size() - 8);

  // A chunk id without a friendly name appears as TAG_ plus the id when its text is short; the
  // 2000-byte one is left out.
  Bytes vers = form({{"COMM", comm(1, 0, 16, 8000)}, {"VERS", orvane::test::bytes_of("1.0")},
                     {"BIGT", Bytes(2000, 'x')}, {"SSND", ssnd({})}});
  auto other = aiff.read_metadata_from_bytes(vers);
  EXPECT_EQ(other.get("TAG_VERS"), "1.0");
  EXPECT_FALSE(other.get("TAG_BIGT"));

  // Writing needs an SSND chunk in the file and throws without one.
  orvane::test::write_bytes(path, form({{"COMM", comm(1, 0, 16, 8000)}}));
  EXPECT_EQ(error_of([&] { aiff.write_metadata(path, md); }), "No SSND chunk found");
}

namespace {

struct SoxFiles : ::testing::Test {
  orvane::test::TempDir dir;
  AiffCodec aiff;
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check of
    // their own.
    if (!orvane::test::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
};

// Little-endian raw samples, as sox writes them with -L, as floats.
std::vector<float> raw_floats(const Bytes& raw, SampleFormat format) {
  std::vector<float> out;
  const std::size_t w = bits_per_sample(format) / 8;
  // The bound i + w drops an incomplete sample at the end instead of reading past it.
  for (std::size_t i = 0; i + w <= raw.size(); i += w) {
    std::uint32_t u = 0;
    for (std::size_t k = 0; k < w; ++k) u |= std::uint32_t(raw[i + k]) << (8 * k);
    switch (format) {
      case SampleFormat::Float32: {
        float f;
        std::memcpy(&f, &u, 4);
        out.push_back(f);
        break;
      }
      default: {
        // Moves the sample's sign bit up to bit 31 and shifts back arithmetically to extend it. A
        // 24-bit 0xC00000 becomes 0xC0000000, then -4194304, and times 2^-23 gives -0.5.
        auto s = std::int32_t(u << (32 - 8 * w)) >> (32 - 8 * w);
        // float holds 24 significant bits, so 32-bit samples are rounded here; the decoder has to
        // round alike for the exact comparisons to hold.
        out.push_back(float(s) * std::ldexp(1.f, -int(8 * w - 1)));
      }
    }
  }
  return out;
}

// Puts the samples in the frame-by-frame order of a raw file, so both can be compared as flat
// lists. The channels must be equally long.
std::vector<float> interleave(const AudioBuffer& b) {
  std::vector<float> out;
  for (std::size_t f = 0; f < b.frames(); ++f)
    for (const auto& ch : b.samples) out.push_back(ch[f]);
  return out;
}

// The spaces at both ends are needed, because the result is pasted between two quoted file names.
// -L must stay, since raw_floats reads little-endian.
std::string raw_args(SampleFormat format) {
  return is_float(format)
             ? " -t raw -e floating-point -b 32 -L "
             : fmt::format(" -t raw -e signed-integer -b {} -L ", bits_per_sample(format));
}

}  // namespace

TEST_F(SoxFiles, DecodesWhatSoxWrites) {
  struct Made {
    const char* file;
    const char* args;
    SampleFormat format;
    int channels;
  };
  // The float case is an .aifc file because plain AIFF carries integer samples only.
  for (const Made& m : {Made{"s8.aif", "-r 8000 -c 1 -b 8 -e signed-integer", SampleFormat::Int8, 1},
                        Made{"s16.aiff", "-r 44100 -c 2 -b 16", SampleFormat::Int16, 2},
                        Made{"s24.aif", "-r 48000 -c 2 -b 24", SampleFormat::Int24, 2},
                        Made{"s32.aif", "-r 96000 -c 1 -b 32", SampleFormat::Int32, 1},
                        Made{"f32.aifc", "-r 48000 -c 2 -b 32 -e floating-point",
                             SampleFormat::Float32, 2}}) {
    SCOPED_TRACE(m.file);
    const std::string in = path(m.file), raw = path(std::string(m.file) + ".raw");
    ASSERT_EQ(run(fmt::format("sox -n {} '{}' synth 0.1 sine 300 sine 500 gain -2", m.args, in)), 0);
    ASSERT_EQ(run(fmt::format("sox '{}'{}'{}'", in, raw_args(m.format), raw)), 0);
    AudioBuffer b = aiff.decode_file(in);
    EXPECT_EQ(b.sample_format, m.format);
    EXPECT_EQ(b.channels, m.channels);
    // Compared without tolerance: scaling by a power of two adds no error, so a difference means
    // wrong bytes or wrong order.
    EXPECT_EQ(interleave(b), raw_floats(orvane::test::read_bytes(raw), m.format));
    AudioDetails d = aiff.info(in);
    EXPECT_EQ(d.sample_rate, b.sample_rate);
    // A tenth of a second is a whole number of frames at these rates, for example 4410 at 44100
    // Hz.
    EXPECT_EQ(d.duration, "00:00.100");
  }
}

TEST_F(SoxFiles, SoxReadsOurEncodesExactly) {
  for (SampleFormat format : {SampleFormat::Int8, SampleFormat::Int16, SampleFormat::Int24,
                              SampleFormat::Int32, SampleFormat::Float32}) {
    SCOPED_TRACE(int(format));
    const int bits = bits_per_sample(format);
    std::vector<std::vector<float>> ch(2);
    for (int i = 0; i < 500; ++i) {
      // Values exactly representable at the target width.
      float step = is_float(format) ? 0x1p-20f : std::ldexp(1.f, 1 - bits);
      // Keeps the values below full scale: 8 bits give a range of 127, so at most 126 steps of
      // 1/128. The inner min holds the shift at 30 so that 1 << 31 does not overflow int, and the
      // cap of 100000 stays far below the 2^24 that a float holds exactly.
      int range = is_float(format) ? 100000 : std::min((1 << std::min(bits - 1, 30)) - 1, 100000);
      // The multipliers scatter the values over the range. At 8 bits i = 1 gives 7919 % 127 = 45,
      // thus 45/128.
      ch[0].push_back(float((i * 7919) % range) * step);
      ch[1].push_back(-float((i * 104729) % range) * step);
    }
    // -1.0 is the lowest integer code and has no positive counterpart, so it catches scaling or
    // clamping that is off by one.
    ch[1][1] = -1.0f;
    AudioBuffer buf = buffer_of(format, 44100, ch);
    const std::string out = path("ours.aif"), raw = path("ours.raw");
    aiff.encode_to_file(&buf, out);
    ASSERT_EQ(run(fmt::format("sox '{}'{}'{}'", out, raw_args(format), raw)), 0);
    EXPECT_EQ(raw_floats(orvane::test::read_bytes(raw), format), interleave(buf));
    EXPECT_EQ(aiff.decode_file(out).samples, buf.samples);
  }
}
