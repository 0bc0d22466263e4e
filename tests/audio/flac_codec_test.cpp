// FLAC codec without outside tools: details from files built block by block,
// our encodes decoded again (block layout, rounding, sample formats), damaged
// and lying streams refused with clear errors, and metadata written, read
// back and rewritten in place.
#include "audio/codecs/flac/flac_codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/flac/flac_frames.h"
#include "audio/container/flac_blocks.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::Bytes;
using orvane::test::error_of;

namespace {

// Feeds the codec two kinds of input: files built byte by byte, whose details can be worked out by
// hand, and encodes of generated tones, which are decoded and compared exactly. streaminfo packs
// the rate in 20 bits, channels less one in 3, bits less one in 5 and the total in 36, and leaves
// the MD5 zero, which means no signature. Damage tests patch those same fields, or frame bytes, in
// a good encode. Metadata tests write through a file in the fixture's directory and read it back
// both by path and from bytes.
Bytes streaminfo(std::uint32_t rate, unsigned channels, unsigned bits, std::uint64_t total) {
  Bytes b(34, 0);
  b[0] = 0x10, b[2] = 0x10;  // block sizes 4096
  b[10] = std::uint8_t(rate >> 12);
  b[11] = std::uint8_t(rate >> 4);
  b[12] = std::uint8_t(((rate & 0x0F) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
  b[13] = std::uint8_t((((bits - 1) & 0x0F) << 4) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) b[14 + i] = std::uint8_t(total >> (8 * (3 - i)));
  return b;
}

// Vorbis comment lengths are little-endian, unlike the big-endian sizes in FLAC block headers.
Bytes le32_bytes(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Writes the vendor length and text, the comment count, then each comment behind its own length.
// With the default 4-byte vendor the count starts at byte 8, which is where later tests patch it;
// another vendor length would move it.
Bytes vorbis_comment(const std::vector<std::string>& comments, std::string vendor = "test") {
  Bytes b = le32_bytes(std::uint32_t(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  auto n = le32_bytes(std::uint32_t(comments.size()));
  b.insert(b.end(), n.begin(), n.end());
  for (const auto& c : comments) {
    auto l = le32_bytes(std::uint32_t(c.size()));
    b.insert(b.end(), l.begin(), l.end());
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

// "fLaC" and the blocks; the last one carries the last-block flag.
Bytes flac_file(const std::vector<std::pair<int, Bytes>>& blocks, const Bytes& frames = {}) {
  Bytes out = {'f', 'L', 'a', 'C'};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [type, body] = blocks[i];
    // The flag shares a byte with the type, so types must stay below 128. The three bytes after it
    // are the body length, high byte first.
    out.push_back(std::uint8_t(type | (i + 1 == blocks.size() ? 0x80 : 0)));
    out.push_back(std::uint8_t(body.size() >> 16));
    out.push_back(std::uint8_t(body.size() >> 8));
    out.push_back(std::uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

// Makes a sine with a peak of 0.5, far from clipping, and rounds each sample to a step of the
// format so that a lossless round trip gives equal floats. Channel c runs at c + 1 times the base
// frequency, so swapped channels would show.
AudioBuffer tone(std::size_t frames, std::size_t channels, SampleFormat format,
                 std::uint32_t rate = 48000) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels = std::uint16_t(channels);
  b.sample_format = format;
  b.samples.assign(channels, std::vector<float>(frames));
  // Formats other than Int8 and Int16 get 24-bit steps. A float's 24 significant bits hold those
  // exactly, but not every 32-bit step.
  const double q = format == SampleFormat::Int8    ? 128
                   : format == SampleFormat::Int16 ? 32768
                                                   : 8388608;
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      b.samples[c][i] = float(std::round(0.5 * std::sin(0.01 * double(i) * double(c + 1)) * q) / q);
  return b;
}

// gtest builds a new fixture for each test, so no test sees another's files. The codec's info
// takes a path, so info_of first puts the bytes in x.flac, a name that repeated calls share.
struct Flac : ::testing::Test {
  orvane::test::TempDir dir;
  FlacCodec flac;
  std::string path(const std::string& name) { return (dir / name).string(); }
  AudioDetails info_of(const Bytes& bytes) {
    orvane::test::write_bytes(dir / "x.flac", bytes);
    return flac.info(path("x.flac"));
  }
};

TEST_F(Flac, RegisteredForTheFlacExtension) {
  EXPECT_EQ(codec_for_path("/x/a.FLAC")->name(), "FLAC");
  EXPECT_EQ(codec_for_path("/x/a.flac")->as_any(), nullptr);
}

TEST_F(Flac, ValidateAndDetailsErrors) {
  // The length is checked before the marker: these three bytes are a correct start of fLaC and are
  // still reported as too small.
  EXPECT_EQ(error_of([&] {
              flac.validate(Bytes{'f', 'L', 'a'});
            }),
            "File too small to be a valid FLAC");
  // Five bytes pass the length check and fail on the marker. An ID3 tag in front is refused, not
  // skipped.
  EXPECT_EQ(error_of([&] {
              flac.validate(Bytes{'I', 'D', '3', 4, 0});
            }),
            "Not a valid FLAC file: Missing fLaC marker");
  EXPECT_EQ(error_of([&] {
              info_of({'I', 'D', '3', 4, 0});
            }),
            "Not a valid FLAC file: Missing fLaC marker");
  // STREAMINFO has a fixed size of 34 bytes; a body of 20 gets its own message.
  EXPECT_EQ(error_of([&] {
              info_of(flac_file({{0, Bytes(20, 0)}}));
            }),
            "Invalid STREAMINFO block size");
  // A file with no STREAMINFO gets the same message as one whose sample rate is 0, the next case.
  EXPECT_EQ(error_of([&] {
              info_of(flac_file({{4, vorbis_comment({})}}));
            }),
            "Invalid FLAC STREAMINFO data");
  EXPECT_EQ(error_of([&] {
              info_of(flac_file({{0, streaminfo(0, 2, 16, 10)}}));
            }),
            "Invalid FLAC STREAMINFO data");
  // The cut takes the last 3 bytes of the comment body, while its header still claims the full
  // length.
  Bytes cut = flac_file({{0, streaminfo(44100, 2, 16, 10)}, {4, vorbis_comment({"A=b"})}});
  cut.resize(cut.size() - 3);
  EXPECT_EQ(error_of([&] { info_of(cut); }), "failed to fill whole buffer");
  // A header that says "not last" with nothing after it.
  Bytes open_end = flac_file({{0, streaminfo(44100, 2, 16, 10)}, {1, Bytes(8, 0)}});
  // Byte 4 is the first block's header, where the last-block flag must be clear. The resize then
  // keeps the marker, that header and its 34-byte body, 42 bytes in all.
  open_end[4] &= 0x7F;
  open_end.resize(4 + 4 + 34);
  EXPECT_EQ(error_of([&] { info_of(open_end); }), "failed to fill whole buffer");
}

// The total of 48000 * 90 samples at 48000 Hz is 90 seconds, shown as 01:30.000. The 5000-byte
// picture block has to be stepped over to reach the comments. Keys match in any letter case, the
// value is trimmed, and the second comment block doesn't replace what the first one gave.
TEST_F(Flac, DetailsFromStreaminfoAndFirstDescription) {
  auto d =
      info_of(flac_file({{0, streaminfo(48000, 2, 24, 48000 * 90)},
                         {6, Bytes(5000, 7)},
                         {4, vorbis_comment({"TITLE=x", "Comment=  Rain  ", "DESCRIPTION=Wind"})},
                         {4, vorbis_comment({"DESCRIPTION=Later"})}}));
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bits_per_sample, 24);
  EXPECT_EQ(d.duration, "01:30.000");
  EXPECT_EQ(d.description, "Rain");
  EXPECT_EQ(d.origination_date, "");

  // A comment of spaces alone doesn't count, so the description after it is taken.
  EXPECT_EQ(info_of(flac_file({{0, streaminfo(44100, 1, 16, 0)},
                               {4, vorbis_comment({"comment=   ", "Description=Wind"})}}))
                .description,
            "Wind");
  // In FLAC a total of 0 means an unknown length; it is shown as zero duration.
  EXPECT_EQ(info_of(flac_file({{0, streaminfo(44100, 1, 16, 0)}})).duration, "00:00.000");
  // A description of 2000 characters comes back empty, not shortened.
  EXPECT_EQ(info_of(flac_file({{0, streaminfo(44100, 1, 16, 0)},
                               {4, vorbis_comment({"DESCRIPTION=" + std::string(2000, 'a')})}}))
                .description,
            "");
  // A comment count larger than the block: nothing, and no read past it.
  Bytes lying = vorbis_comment({"DESCRIPTION=x"});
  // Byte 8 is the low byte of the count, after the vendor length and its 4 characters. The count
  // now says 10, but the one comment that is present is still read, hence x.
  lying[8] = 10;
  EXPECT_EQ(info_of(flac_file({{0, streaminfo(44100, 1, 16, 0)}, {4, lying}})).description, "x");
  Bytes lying_vendor = vorbis_comment({"DESCRIPTION=x"});
  // The vendor text now claims 255 bytes, more than the whole block, so no comment can be located.
  lying_vendor[0] = 0xFF;
  EXPECT_EQ(info_of(flac_file({{0, streaminfo(44100, 1, 16, 0)}, {4, lying_vendor}})).description,
            "");
}

TEST_F(Flac, EncodeLayoutAndRounding) {
  // One frame more than a block of 8192 leaves a final block with a single sample. STREAMINFO's
  // minimum doesn't count the last block, so both sizes below stay 8192.
  AudioBuffer b = tone(8193, 1, SampleFormat::Int16);
  b.samples[0][0] = 1.0f;
  b.samples[0][1] = -1.0f;
  // Exactly half a 16-bit step must round away from zero, to 1; rounding half to even would give
  // 0.
  b.samples[0][2] = 0.5f / 32768.f;
  b.samples[0][3] = std::nanf("");
  b.samples[0][4] = 3.0f;
  Bytes bytes = flac.encode(&b);
  auto blocks = parse_flac_blocks(bytes);
  ASSERT_EQ(blocks.blocks.size(), 1u);  // STREAMINFO only
  EXPECT_EQ(blocks.blocks[0].block_type, 0);
  const auto& si = blocks.blocks[0].data;
  EXPECT_EQ((si[0] << 8) | si[1], 8192);  // minimum block size
  EXPECT_EQ((si[2] << 8) | si[3], 8192);  // maximum block size
  AudioBuffer back = flac.decode(bytes);
  ASSERT_EQ(back.frames(), 8193u);
  EXPECT_EQ(back.sample_format, SampleFormat::Int16);
  EXPECT_EQ(back.samples[0][0] * 32768.f, 32767.f);
  EXPECT_EQ(back.samples[0][1] * 32768.f, -32768.f);
  EXPECT_EQ(back.samples[0][2] * 32768.f, 1.f);
  EXPECT_EQ(back.samples[0][3], 0.f);
  EXPECT_EQ(back.samples[0][4] * 32768.f, 32767.f);
  // Samples from 5 on already lie on 16-bit steps, so they must come back equal.
  for (std::size_t i = 5; i < 8193; ++i) ASSERT_EQ(back.samples[0][i], b.samples[0][i]) << i;
}

TEST(FlacFrames, ChecksumsAndRenumbering) {
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 37 + 11);
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 1000u}) {
    // The expected value comes from a plain bit-by-bit CRC: polynomial 0x8005, start value 0, top
    // bit first. The lengths include empty input and both sides of 8 bytes.
    std::uint16_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= std::uint16_t(data[i] << 8);
      for (int k = 0; k < 8; ++k) c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    EXPECT_EQ(flac_crc16(std::span(data).first(n)), c) << n;
  }
  // A frame renumbered so its number takes more bytes keeps valid checksums:
  // the decoder, which checks both, takes it.
  FlacCodec flac;
  AudioBuffer b = tone(8192, 1, SampleFormat::Int16);
  Bytes enc = flac.encode(&b);  // one frame
  const auto offset = parse_flac_blocks(enc).audio_offset;
  const std::span<const std::uint8_t> frame(enc.data() + offset, enc.size() - offset);
  Bytes renumbered(enc.begin(), enc.begin() + std::ptrdiff_t(offset));
  // Three bytes are too few for a frame header, so the call returns false. It must also append
  // nothing, since the next call adds to the same vector and the size is checked after it.
  EXPECT_FALSE(append_renumbered_frame(renumbered, frame.first(3), 1));
  ASSERT_TRUE(append_renumbered_frame(renumbered, frame, 5000));
  // Frame numbers are coded like UTF-8: 0 takes one byte and 5000 takes three, so the frame grows
  // by 2.
  EXPECT_EQ(renumbered.size(), enc.size() + 2);
  EXPECT_EQ(flac.decode(renumbered).samples, b.samples);
  // The coded number begins after the first four bytes of the frame header.
  renumbered[offset + 4] ^= 1;  // a changed number breaks the header checksum
  // When nothing is thrown, error_of gives "(no error)", so this asks for some error without
  // fixing its text.
  EXPECT_NE(error_of([&] { flac.decode(renumbered); }), "(no error)");
}

TEST_F(Flac, FormatsRoundTrip) {
  // The cases run from one channel to 8, the most that FLAC holds.
  for (auto [format, channels] : {std::pair{SampleFormat::Int8, 1},
                                  {SampleFormat::Int16, 2},
                                  {SampleFormat::Int24, 2},
                                  {SampleFormat::Int24, 8}}) {
    AudioBuffer b = tone(20000, std::size_t(channels), format, 96000);
    AudioBuffer back = flac.decode(flac.encode(&b));
    EXPECT_EQ(back.sample_format, format);
    EXPECT_EQ(back.sample_rate, 96000u);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.samples, b.samples);
  }
  // Float audio becomes 32-bit integer FLAC.
  AudioBuffer f = tone(3000, 1, SampleFormat::Int24);
  // The tone is made with 24-bit steps first and relabelled afterwards, so only the format handed
  // to the encoder changes.
  f.sample_format = SampleFormat::Float32;
  AudioBuffer back = flac.decode(flac.encode(&f));
  EXPECT_EQ(back.sample_format, SampleFormat::Int32);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_FLOAT_EQ(back.samples[0][i], f.samples[0][i]);
}

TEST_F(Flac, EncodeRefusals) {
  EXPECT_EQ(error_of([&] { flac.encode(nullptr); }), "Cannot encode None AudioBuffer");
  AudioBuffer empty;
  EXPECT_EQ(error_of([&] { flac.encode(&empty); }), "Cannot encode empty audio buffer");
  // Two channels without frames count as empty, just like no channels at all.
  empty.samples.assign(2, {});
  EXPECT_EQ(error_of([&] { flac.encode(&empty); }), "Cannot encode empty audio buffer");
  // The first channel's length is the one expected of the others, and the message counts channels
  // from 0.
  AudioBuffer ragged = tone(100, 2, SampleFormat::Int16);
  ragged.samples[1].resize(50);
  EXPECT_EQ(error_of([&] { flac.encode(&ragged); }), "Channel 1 has 50 samples, expected 100");
  AudioBuffer many = tone(100, 9, SampleFormat::Int16);
  EXPECT_EQ(error_of([&] { flac.encode(&many); }),
            "FLAC encoding error: invalid number of channels (FLAC holds 1 to 8)");
  AudioBuffer no_rate = tone(100, 1, SampleFormat::Int16, 0);
  EXPECT_EQ(error_of([&] { flac.encode(&no_rate); }), "FLAC encoding error: invalid sample rate");
}

TEST_F(Flac, DamagedStreamsAreRefused) {
  AudioBuffer b = tone(50000, 2, SampleFormat::Int16);
  const Bytes good = flac.encode(&b);
  // Offset of the first frame; the damage below is placed relative to it so that the metadata
  // stays intact.
  const auto audio = parse_flac_blocks(good).audio_offset;
  // Decoded front to back, and in slices of 3000 frames by decoders that seek:
  // the same errors either way.
  const AudioBuffer b_decoded = flac.decode(good);
  for (const std::size_t slice : {kFlacSliceFrames, std::size_t(3000)}) {
    SCOPED_TRACE(slice);
    auto decode = [&](const Bytes& bytes) { return decode_flac(bytes, slice); };
    // Slicing must not change a good stream's samples. For the default slice this would repeat the
    // decode above.
    if (slice != kFlacSliceFrames) EXPECT_EQ(decode(good).samples, b_decoded.samples);

    // Cut inside the frames: fewer samples than STREAMINFO announces.
    for (const std::size_t part : {2, 3, 5}) {
      // Parts 2, 3 and 5 end the file after 1/2, 2/3 and 4/5 of its frame bytes.
      Bytes cut(good.begin(),
                good.begin() + std::ptrdiff_t(audio + (good.size() - audio) * (part - 1) / part));
      EXPECT_NE(error_of([&] { decode(cut); }).find("FLAC decoding error"), std::string::npos);
    }

    // A flipped byte inside a frame fails its checksum.
    for (const std::size_t part : {2, 3, 5}) {
      Bytes flipped = good;
      // XOR with a nonzero value is sure to change the byte, whatever it held. The positions are
      // those of the cuts above.
      flipped[audio + (good.size() - audio) * (part - 1) / part] ^= 0x5A;
      EXPECT_NE(error_of([&] { decode(flipped); }).find("FLAC decoding error"),
                std::string::npos);
    }

    // A total of 2^36 - 1 samples in a small file: refused as truncated, with
    // no allocation sized by the total.
    Bytes huge = good;
    // The marker and block header take 8 bytes, so 8 + n is STREAMINFO byte n. The total fills the
    // low half of byte 13 and bytes 14 to 17; the high half of byte 13 belongs to the bit depth
    // and must be kept.
    huge[8 + 13] |= 0x0F;
    for (int i = 14; i < 18; ++i) huge[8 + std::size_t(i)] = 0xFF;
    EXPECT_EQ(error_of([&] { decode(huge); }),
              "FLAC decoding error: the stream ends after 50000 of its 68719476735 samples "
              "(truncated file)");

    // A wrong MD5 signature.
    Bytes md5 = good;
    // The signature takes STREAMINFO bytes 18 to 33. The frames and their checksums stay valid, so
    // only the comparison after decoding can fail.
    md5[8 + 18] ^= 0xFF;
    EXPECT_EQ(error_of([&] { decode(md5); }),
              "FLAC decoding error: the decoded audio does not match the file's MD5 signature");

    // A total of 49000 short of the frames: every frame delivered is kept.
    Bytes short_total = good;
    // The total becomes 0xBF68, which is 49000, while the frames still hold 50000 samples. The MD5
    // is unchanged and covers all 50000.
    short_total[8 + 13] &= 0xF0;
    short_total[8 + 14] = short_total[8 + 15] = 0;
    short_total[8 + 16] = 0xBF;
    short_total[8 + 17] = 0x68;
    EXPECT_EQ(decode(short_total).samples, b_decoded.samples);
  }

  EXPECT_EQ(error_of([&] {
              flac.decode(Bytes{'f', 'L', 'a'});
            }),
            "File too small to be a valid FLAC");
  EXPECT_EQ(error_of([&] { flac.decode(Bytes(good.begin() + 4, good.end())); }),
            "Not a valid FLAC file: Missing fLaC marker");
  // The frames are good but no STREAMINFO comes before them.
  Bytes no_info =
      flac_file({{4, vorbis_comment({})}}, Bytes(good.begin() + std::ptrdiff_t(audio), good.end()));
  EXPECT_NE(error_of([&] { flac.decode(no_info); }), "(no error)");
}

TEST_F(Flac, MetadataWrittenReadAndRewrittenInPlace) {
  AudioBuffer b = tone(10000, 2, SampleFormat::Int24);
  const std::string p = path("tagged.flac");
  flac.encode_to_file(&b, p);
  const auto encoded_size = orvane::test::read_bytes(p).size();

  AudioMetadata md;
  // Fields with the TAG_ prefix become Vorbis comments, some under another name: Track turns into
  // TRACKNUMBER and Publisher into ORGANIZATION. USER_CATEGORY appears with and without the prefix
  // to show that the two are kept apart.
  md.fields["TAG_Track"] = "7";
  md.fields["TAG_Publisher"] = "Orvane";
  md.fields["TAG_USER_CATEGORY"] = "DOORS";
  md.fields["TAG_mood"] = "calm";
  md.fields["USER_CATEGORY"] = "not a comment";
  md.pictures.push_back({"image/png", "cover", Bytes(3000, 0x42)});
  flac.write_metadata(p, md);

  Bytes written = orvane::test::read_bytes(p);
  auto blocks = parse_flac_blocks(written);
  std::vector<int> types;
  for (const auto& blk : blocks.blocks) types.push_back(blk.block_type);
  // In order: STREAMINFO, comments, picture, an application block with the iXML, and padding. The
  // padding is last so that later metadata can grow into it without moving the frames.
  EXPECT_EQ(types, (std::vector<int>{0, 4, 6, 2, 1}));
  EXPECT_EQ(blocks.blocks.back().data.size(), 1024u);
  const std::string vc(blocks.blocks[1].data.begin(), blocks.blocks[1].data.end());
  for (const char* s :
       {"Velcodex", "TRACKNUMBER=7", "ORGANIZATION=Orvane", "USER_CATEGORY=DOORS", "MOOD=calm"})
    EXPECT_NE(vc.find(s), std::string::npos) << s;
  EXPECT_EQ(vc.find("not a comment"), std::string::npos);
  // An application block opens with a 4-byte id, so the XML text starts at byte 4.
  EXPECT_EQ(std::memcmp(blocks.blocks[3].data.data(), "iXML", 4), 0);
  const std::string xml(blocks.blocks[3].data.begin() + 4, blocks.blocks[3].data.end());
  EXPECT_NE(xml.find("<FLACXML>"), std::string::npos) << xml;
  // The audio is untouched.
  EXPECT_EQ(flac.decode(written).samples, b.samples);

  // Reading by path and reading from bytes must give the same result.
  for (auto read : {flac.read_metadata(p), flac.read_metadata_from_bytes(written)}) {
    EXPECT_EQ(read.get("TAG_Track"), "7");
    EXPECT_EQ(read.get("TAG_Publisher"), "Orvane");
    EXPECT_EQ(read.get("TAG_USER_CATEGORY"), "DOORS");
    // The field went in as TAG_mood but was stored as MOOD, so it returns under an upper-case key.
    EXPECT_EQ(read.get("TAG_MOOD"), "calm");
    ASSERT_EQ(read.pictures.size(), 1u);
    EXPECT_EQ(read.pictures[0], md.pictures[0]);
    EXPECT_EQ(read.get("USER_CATEGORY"), "not a comment");  // through the iXML document
  }

  // Smaller metadata fits in place: the file keeps its size and its frames.
  AudioMetadata small;
  small.fields["TAG_Title"] = "Door";
  flac.write_metadata(p, small);
  Bytes again = orvane::test::read_bytes(p);
  // Dropping the 3000-byte picture frees far more room than the title needs. The rest becomes
  // padding, so neither the file size nor the audio offset changes.
  EXPECT_EQ(again.size(), written.size());
  auto again_blocks = parse_flac_blocks(again);
  EXPECT_EQ(again_blocks.blocks.back().block_type, 1);
  EXPECT_EQ(again_blocks.audio_offset, blocks.audio_offset);
  EXPECT_EQ(flac.read_metadata(p).get("TAG_Title"), "Door");
  // A write replaces the earlier set: the picture is gone because small has none.
  EXPECT_TRUE(flac.read_metadata(p).pictures.empty());
  // The file stays larger than the bare encode, since the freed space remains inside it as
  // padding.
  EXPECT_GT(again.size(), encoded_size);
}

TEST_F(Flac, SoundminerBlockAndDamagedComments) {
  AudioBuffer b = tone(1000, 1, SampleFormat::Int16);
  Bytes enc = flac.encode(&b);
  auto parsed = parse_flac_blocks(enc);
  // STREAMINFO and frames come from a real encode, so just the metadata between them is made by
  // hand.
  Bytes frames(enc.begin() + std::ptrdiff_t(parsed.audio_offset), enc.end());
  Bytes si(parsed.blocks[0].data.begin(), parsed.blocks[0].data.end());
  Bytes smed = {'S', 'M', 'E', 'D', 1, 2, 3};
  const std::string doc = "<BWFXML>\n<USER>\n<SHOW>RAIN</SHOW>\n</USER>\n</BWFXML>\n";
  Bytes ixml = {'i', 'X', 'M', 'L'};
  ixml.insert(ixml.end(), doc.begin(), doc.end());
  Bytes broken = vorbis_comment({"TITLE=x"});
  // The count says 200 where one comment exists. This block stands before the iXML one, so a
  // reader that gave up here would miss USER_SHOW.
  broken[8] = 200;  // more comments than the block holds

  const std::string p = path("smed.flac");
  // Two blocks of type 2 are told apart by their 4-byte ids, SMED and iXML.
  orvane::test::write_bytes(p, flac_file({{0, si}, {2, smed}, {4, broken}, {2, ixml}}, frames));
  for (auto md :
       {flac.read_metadata(p), flac.read_metadata_from_bytes(orvane::test::read_bytes(p))}) {
    EXPECT_EQ(md.get("Soundminer"), "present");
    EXPECT_EQ(md.get("USER_SHOW"), "RAIN");
  }
  // Another program's block is not the write's to drop.
  flac.write_metadata(p, AudioMetadata{});
  EXPECT_EQ(flac.read_metadata(p).get("Soundminer"), "present");

  EXPECT_EQ(error_of([&] { flac.read_metadata(path("missing.flac")); }),
            "No such file or directory (os error 2)");
  orvane::test::write_bytes(path("bad.flac"), {'R', 'I', 'F', 'F', 0});
  EXPECT_EQ(error_of([&] { flac.read_metadata(path("bad.flac")); }), "Not a valid FLAC file");
  EXPECT_EQ(error_of([&] { flac.write_metadata(path("bad.flac"), AudioMetadata{}); }),
            "Failed to write FLAC metadata: not a FLAC file");
  // The refused write must leave the file at its original 5 bytes.
  EXPECT_EQ(orvane::test::read_bytes(path("bad.flac")).size(), 5u);
}

}  // namespace
