// RIFF/FORM chunk lists, PCM sample layouts, the AIFF extended rate and the
// FLAC metadata splice.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/audio_error.h"
#include "audio/container/chunks.h"
#include "audio/container/flac_blocks.h"
#include "audio/container/pcm_samples.h"
#include "support/audio_fixtures.h"

using namespace orvane::audio;
using orvane::test::error_of;
using orvane::test::Bytes;

// Exercises the byte-level container helpers on small buffers built in memory, without files.
// Chunk lists are parsed and written with a bool that is true for big-endian sizes, as in FORM
// files, and false for RIFF. Samples pass through read_pcm_samples and write_pcm_samples as
// doubles, with raw bytes as the expected side. FLAC streams are assembled block by block,
// spliced, and parsed again to see which input each block came from.
TEST(Chunks, ListsChunksAndStepsOverPadBytes) {
  Bytes riff = orvane::test::riff_wave({{"odd ", {1, 2, 3}}, {"next", {9, 9}}});
  auto list = parse_chunks(riff, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, chunk_id("odd "));
  EXPECT_EQ(list[0].data.size(), 3u);
  EXPECT_EQ(list[1].id, chunk_id("next"));
  EXPECT_EQ(list[1].data[0], 9);
}

TEST(Chunks, DataClaimingMoreThanTheFileIsCutAndLast) {
  Bytes riff = orvane::test::riff_wave({{"fmt ", Bytes(16, 0)}, {"data", Bytes(10, 7)}});
  // The file ends with 4 size bytes and 10 data bytes, so the low size byte sits 14 from the end.
  // The chunk is still listed, cut to the 10 bytes that are there.
  riff[riff.size() - 14] = 0xFF;  // data size low byte: claims 255 bytes
  auto list = parse_chunks(riff, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].data.size(), 10u);
}

TEST(Chunks, ShortInputsAndHugeSizesNeverOverrun) {
  // A container header takes 12 bytes and a chunk header 8, so 19 bytes are one short of holding a
  // chunk.
  EXPECT_TRUE(parse_chunks(Bytes(19, 0), false).empty());
  Bytes twenty = orvane::test::riff_wave({{"abcd", {}}});
  ASSERT_EQ(twenty.size(), 20u);
  auto one = parse_chunks(twenty, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].data.empty());
  Bytes huge = orvane::test::riff_wave({{"abcd", {1}}});
  // Bytes 16 to 19 are the first chunk's size, after the 12-byte header and the 4-byte id. All
  // ones read the same in both byte orders, so one buffer serves both calls. Added to offset 20 in
  // 32 bits, this size would wrap to 19.
  for (int i = 16; i < 20; ++i) huge[std::size_t(i)] = 0xFF;
  EXPECT_EQ(parse_chunks(huge, false).size(), 1u);
  EXPECT_EQ(parse_chunks(huge, true).size(), 1u);
}

TEST(Chunks, WriteContainerCountsPadInTheContainerOnly) {
  // Without chunks the container size is 4, for the WAVE id alone.
  EXPECT_EQ(write_container(chunk_id("RIFF"), chunk_id("WAVE"), {}, false),
            (Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}));
  Bytes body{1, 2, 3};
  std::vector<OutChunk> chunks{OutChunk::borrowed(chunk_id("abcd"), body),
                               OutChunk::owned(chunk_id("SSND"), Bytes{5, 6})};
  Bytes out = write_container(chunk_id("FORM"), chunk_id("AIFF"), chunks, true);
  // The header takes 12 bytes, the odd body 8 + 3 + 1 pad, and the even body 8 + 2: 34 in all.
  ASSERT_EQ(out.size(), 12u + 8 + 4 + 8 + 2);
  EXPECT_EQ(out[7], 4 + 12 + 10);  // big-endian container size
  EXPECT_EQ(out[19], 3);           // chunk size without the pad
  EXPECT_EQ(out[23], 0);           // pad byte
  auto back = parse_chunks(out, true);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(Bytes(back[1].data.begin(), back[1].data.end()), (Bytes{5, 6}));
  // The chunk only borrowed body until now; taking ownership must keep its contents and length.
  chunks[0].make_owned();
  EXPECT_EQ(chunks[0].body().size(), 3u);
}

TEST(PcmSamples, ReadsAndWritesEveryLayout) {
  // The layout's values are the kind, little-endian, unsigned, and bytes per sample.
  PcmLayout le16{PcmKind::Int, true, false, 2};
  auto rd = [](const PcmLayout& l, Bytes b) { return read_pcm_samples(l, b.data()); };
  auto wr = [](const PcmLayout& l, double v) {
    // The 0xEE fill makes any byte that the write leaves untouched show up in the comparison.
    Bytes b(l.width(), 0xEE);
    write_pcm_samples(l, b.data(), v);
    return b;
  };
  EXPECT_EQ(rd(le16, {0x00, 0x80}), -1.0);
  EXPECT_EQ(rd(le16, {0xFF, 0x7F}), 32767.0 / 32768.0);
  EXPECT_EQ(wr(le16, -1.0), (Bytes{0x00, 0x80}));
  // The scale is 32768, so 1.0 would become 32768, one above the 16-bit maximum, and is clamped to
  // 32767. Reading that back gives 32767/32768, not 1.0.
  EXPECT_EQ(wr(le16, 1.0), (Bytes{0xFF, 0x7F}));
  EXPECT_EQ(wr(le16, 0.5), (Bytes{0x00, 0x40}));
  EXPECT_EQ(wr(le16, std::nan("")), (Bytes{0x00, 0x00}));
  EXPECT_EQ(wr(le16, 7.0), (Bytes{0xFF, 0x7F}));

  PcmLayout u8{PcmKind::Int, true, true, 1};
  EXPECT_EQ(rd(u8, {128}), 0.0);
  EXPECT_EQ(wr(u8, 0.0), Bytes{128});
  EXPECT_EQ(wr(u8, -1.0), Bytes{0});
  EXPECT_EQ(wr(u8, 1.0), Bytes{255});
  // NaN is stored as byte 0 here, which is the lowest value and not the midpoint 128. In the
  // signed 16-bit layout above, NaN gives a zero sample.
  EXPECT_EQ(wr(u8, std::nan("")), Bytes{0});

  PcmLayout be24{PcmKind::Int, false, false, 3};
  EXPECT_EQ(rd(be24, {0x80, 0x00, 0x00}), -1.0);

  PcmLayout le32{PcmKind::Int, true, false, 4};
  // A double holds every 32-bit integer exactly, so reading and writing back must return the same
  // bytes, at both limits and around zero.
  for (std::int64_t v : {-2147483648LL, -1LL, 0LL, 1LL, 123456789LL, 2147483647LL}) {
    Bytes b(4);
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = std::uint8_t(std::uint64_t(v) >> (8 * i));
    EXPECT_EQ(wr(le32, rd(le32, b)), b) << v;
  }
  PcmLayout i64{PcmKind::Int, true, false, 8};
  // A double can't hold 2^63 - 1; the nearest one is 2^63, which overflows a signed 64-bit
  // integer. So 1.0 has to saturate at the largest integer.
  EXPECT_EQ(wr(i64, 1.0), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(wr(i64, -1.0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));

  PcmLayout bef32{PcmKind::F32, false, false, 4};
  EXPECT_EQ(wr(bef32, 1.5), (Bytes{0x3F, 0xC0, 0x00, 0x00}));
  EXPECT_EQ(rd(bef32, {0x3F, 0xC0, 0x00, 0x00}), 1.5);
  PcmLayout lef64{PcmKind::F64, true, false, 8};
  EXPECT_EQ(rd(lef64, wr(lef64, -0.125)), -0.125);
  EXPECT_EQ(rd(bef32, wr(bef32, 3.0)), 3.0);  // floats are not clamped
}

TEST(PcmSamples, ExtendedRate) {
  auto rate = [](std::array<std::uint8_t, 10> b) { return read_extended_rate(b); };
  // The exponent 0x400E less the bias 16383 is 15, so the top 16 mantissa bits read as a whole
  // number: 0xAC44 is 44100. In the next case the exponent is 16, which doubles 0xBB80, or 48000,
  // to 96000.
  EXPECT_EQ(rate({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), 44100.0);
  EXPECT_EQ(rate({0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}), 96000.0);
  EXPECT_EQ(rate({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0.0);
}

namespace {
// Only the low byte of the 24-bit length is set, so a body must stay under 256 bytes. The
// last-block flag is left to the caller, which lets a test build a list that never ends.
Bytes flac_block(std::uint8_t type, Bytes body, bool last = false) {
  Bytes b{std::uint8_t(type | (last ? 0x80 : 0)), 0, 0, std::uint8_t(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes flac(std::vector<Bytes> blocks, Bytes frames) {
  Bytes b{'f', 'L', 'a', 'C'};
  for (auto& x : blocks) b.insert(b.end(), x.begin(), x.end());
  b.insert(b.end(), frames.begin(), frames.end());
  return b;
}
}  // namespace

TEST(FlacSplice, KeepsOriginalMetadataOnTheEncodedStream) {
  Bytes original = flac({flac_block(0, {1}), flac_block(3, {2}), flac_block(4, {3}),
                         flac_block(6, {4}), flac_block(1, {5}, true)},
                        {0xAA, 0xAA});
  // The bodies differ from the original's, so a byte tells where a block came from. STREAMINFO
  // must be the encoded one, 9, as it describes the new frames; the comment block is the
  // original's, 3. The seek table, type 3, is dropped, because its offsets refer to the old
  // frames.
  Bytes encoded = flac({flac_block(0, {9}), flac_block(4, {8}), flac_block(1, {7}, true)},
                       {0xFF, 0xF8, 0x01});
  Bytes out = splice_flac_metadata(original, encoded);
  auto parsed = parse_flac_blocks(out);
  ASSERT_EQ(parsed.blocks.size(), 4u);
  EXPECT_EQ(parsed.blocks[0].block_type, 0);
  EXPECT_EQ(parsed.blocks[0].data[0], 9);
  EXPECT_EQ(parsed.blocks[1].block_type, 4);
  EXPECT_EQ(parsed.blocks[1].data[0], 3);
  EXPECT_EQ(parsed.blocks[2].block_type, 6);
  EXPECT_EQ(parsed.blocks[3].block_type, 1);
  // The final block is padding with a 1-byte body, so its header starts 4 + 1 bytes before the
  // audio. The flag has to be there, or a reader would take the frames for another block.
  EXPECT_EQ(out[parsed.audio_offset - 5] & 0x80, 0x80);
  EXPECT_EQ(Bytes(out.begin() + std::ptrdiff_t(parsed.audio_offset), out.end()),
            (Bytes{0xFF, 0xF8, 0x01}));
}

TEST(FlacSplice, ReportsDamagedStreams) {
  EXPECT_EQ(error_of([] { parse_flac_blocks(Bytes{'f', 'L'}); }), "Not a FLAC file");
  Bytes cut = flac({flac_block(0, {1, 2, 3})}, {});
  cut.pop_back();
  EXPECT_EQ(error_of([&] { parse_flac_blocks(cut); }), "Truncated FLAC metadata");
  // The block itself is complete but not flagged as last, so the parser looks for another header
  // and meets the end.
  Bytes unterminated = flac({flac_block(0, {1})}, {});
  EXPECT_EQ(error_of([&] { parse_flac_blocks(unterminated); }), "Truncated FLAC metadata");
  Bytes ok = flac({flac_block(0, {1}, true)}, {});
  Bytes no_info = flac({flac_block(4, {1}, true)}, {});
  EXPECT_EQ(error_of([&] { splice_flac_metadata(ok, no_info); }),
            "Encoded FLAC has no STREAMINFO");
  // Both inputs are bad here, and the original's damage is the one reported.
  EXPECT_EQ(error_of([&] { splice_flac_metadata(cut, no_info); }), "Truncated FLAC metadata");
}
