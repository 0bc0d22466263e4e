// The downsample conversion of one file: WAV and AIFF rewritten chunk by
// chunk with positions, markers and metadata rescaled, dither on 8- and
// 16-bit samples only, repeatable bytes, and the refusals.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/container/chunks.h"
#include "audio/container/pcm_samples.h"
#include "audio/downsample/downsample_file.h"
#include "audio/downsample/resample_pcm.h"
#include "audio/downsample/rescale_chunks.h"
#include "audio/io/file_io.h"
#include "audio/resample/resample_channels.h"
#include "audio/text_util.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using B = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

B text(std::string_view s) { return B(s.begin(), s.end()); }
// These writers append to a buffer. Unqualified calls find them, while audio::le16 and its
// siblings name the readers that take a pointer. 96000 is 0x00017700, so le32 appends 00 77 01 00
// and be32 appends 00 01 77 00.
void le16(B& b, std::uint16_t v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
void le32(B& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void be16(B& b, std::uint16_t v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); }
void be32(B& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// Builds the 16-byte body: tag at 0, channels at 2, rate at 4, byte rate at 8, block align at 12,
// bits at 14. Container bytes and bits are separate arguments, so 20-bit samples in 3 bytes can be
// described.
B fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bytes, std::uint16_t bits) {
  B b;
  le16(b, tag), le16(b, channels), le32(b, rate), le32(b, rate * channels * bytes), le16(b, std::uint16_t(channels * bytes));
  le16(b, bits);
  return b;
}

// The array parameters accept only four-letter literals plus their terminator. Chunk ids are plain
// strings of which four bytes are copied, so short ones need their trailing space, as in "fmt ".
B container(const char (&magic)[5], const char (&form)[5], const std::vector<std::pair<std::string, B>>& chunks,
            bool big_endian) {
  std::vector<OutChunk> out;
  for (const auto& [id, body] : chunks) {
    ChunkId cid;
    std::memcpy(cid.data(), id.data(), 4);
    out.push_back(OutChunk::owned(cid, body));
  }
  return write_container(chunk_id(magic), chunk_id(form), out, big_endian);
}

// Interleaved samples of a sine per channel, in the layout.
B pcm(const PcmLayout& layout, std::size_t channels, std::size_t frames, std::uint32_t rate, double amplitude = 0.5) {
  // Channel c sounds at 440 * (c + 1) Hz, so swapped channels would show. Sample c of frame f
  // starts at (f * channels + c) * width.
  B out(frames * channels * layout.width());
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c)
      write_pcm_samples(layout, out.data() + (f * channels + c) * layout.width(),
                        amplitude * std::sin(2 * M_PI * (440.0 * (c + 1)) * f / rate));
  return out;
}

std::vector<ChunkView> chunks_of(const B& bytes, bool big_endian) { return parse_chunks(bytes, big_endian); }
std::string id_of(const ChunkView& c) { return std::string(c.id.begin(), c.id.end()); }
// Gives the first chunk with the id, or nothing. A test that needs repeated chunks has to walk the
// list itself.
std::optional<ChunkView> find(const std::vector<ChunkView>& list, const char* id) {
  for (const auto& c : list)
    if (id_of(c) == id) return c;
  return std::nullopt;
}

// Yields the message of the refusal, or "(no error)" when the conversion succeeds.
std::string error_of(const fs::path& src, const fs::path& staging, std::uint32_t rate) {
  return test::error_of([&] { downsample_file(src, staging, rate); });
}

TEST(RescaleChunks, PositionsRoundHalfUpAndSaturate) {
  // 9601 * 48000 / 96000 is 4800.5, which rounds up to 4801.
  EXPECT_EQ(rescale_position(9601, 96000, 48000), 4801u);
  EXPECT_EQ(rescale_position(96000, 96000, 48000), 48000u);
  // Going up in rate, the result would pass 32 bits, so it stays at the largest value. The next
  // line fits, but its product before the division does not fit 32 bits.
  EXPECT_EQ(rescale_position(4294967295u, 44100, 48000), 4294967295u);
  EXPECT_EQ(rescale_position(4294967295u, 96000, 48000), 2147483648u);
  EXPECT_EQ(rescale_position64(96000ull * 3600, 96000, 48000), 48000ull * 3600);
}

TEST(RescaleChunks, ExtendedRates) {
  auto hex = [](std::uint32_t r) {
    auto b = write_extended_rate(r);
    std::string s;
    for (auto x : b) s += fmt::format("{:02X}", x);
    return s;
  };
  // The first two bytes are the exponent plus 16383, the other eight the mantissa with its leading
  // one stored. 44100 lies between 2^15 and 2^16, so the exponent is 16383 + 15 = 0x400E and the
  // mantissa starts with 44100 itself, AC44.
  EXPECT_EQ(hex(44100), "400EAC44000000000000");
  EXPECT_EQ(hex(48000), "400EBB80000000000000");
  EXPECT_EQ(hex(1), "3FFF8000000000000000");
  // Zero has no leading one to normalize to, so it is written as ten zero bytes.
  EXPECT_EQ(hex(0), "00000000000000000000");
  for (std::uint32_t r : {8000u, 44100u, 96000u, 4294967295u})
    EXPECT_EQ(read_extended_rate(std::span<const std::uint8_t, 10>(write_extended_rate(r))), double(r));
}

TEST(RescaleChunks, MarkersCuesListsAndIxml) {
  // MARK: "A" (odd length, no pad) then "AB" (even length, one pad byte).
  B mark;
  be16(mark, 2);
  be16(mark, 1), be32(mark, 96000), mark.push_back(1), mark.push_back('A');
  be16(mark, 2), be32(mark, 9601), mark.push_back(2), mark.push_back('A'), mark.push_back('B'), mark.push_back(0);
  auto m = rescale_aiff_markers(mark, 96000, 48000);
  ASSERT_EQ(m.size(), mark.size());
  // A marker is a 2-byte id, a 4-byte position and a counted name. After the 2-byte marker count
  // the first position is at 4; that marker takes 8 bytes, so the second position is at 2 + 8 + 2
  // = 12.
  EXPECT_EQ(audio::be32(m.data() + 4), 48000u);
  EXPECT_EQ(audio::be32(m.data() + 12), 4801u);

  // cue: count beyond what the body holds is cut to the whole points.
  B cue;
  // The count claims three points while the body holds two of 24 bytes each.
  le32(cue, 3);
  for (std::uint32_t v : {96000u, 0u}) {
    le32(cue, 1), le32(cue, v), le32(cue, 0), le32(cue, 0), le32(cue, 0), le32(cue, v);
  }
  auto c = rescale_cue_points(cue, 96000, 48000);
  // Each point carries its position twice, 4 and 20 bytes in. Behind the 4-byte count that is 8
  // and 24 for the first point, and both must move together.
  EXPECT_EQ(audio::le32(c.data() + 8), 48000u);
  EXPECT_EQ(audio::le32(c.data() + 24), 48000u);
  EXPECT_EQ(c.size(), cue.size());

  // LIST: only adtl lists, only ltxt sub-chunks.
  B adtl = text("adtl");
  // The label's size of 5 leaves out its pad byte, so a walk that forgot the padding would miss
  // the ltxt chunk behind it.
  adtl.insert(adtl.end(), {'l', 'a', 'b', 'l'}), le32(adtl, 5), le32(adtl, 1), adtl.push_back('x'), adtl.push_back(0);
  adtl.insert(adtl.end(), {'l', 't', 'x', 't'}), le32(adtl, 20), le32(adtl, 1), le32(adtl, 9601);
  adtl.resize(adtl.size() + 12, 0);
  auto l = rescale_ltxt_lengths(adtl, 96000, 48000);
  // 4 bytes of list type, 14 of padded label, then 8 of header and 4 of cue id lead to the length
  // field.
  EXPECT_EQ(audio::le32(l.data() + 4 + 14 + 12), 4801u);
  B info = text("INFOltxt");
  le32(info, 20), le32(info, 1), le32(info, 9601);
  // A list of another type comes back unchanged, even with the ltxt id in it.
  EXPECT_EQ(rescale_ltxt_lengths(info, 96000, 48000), info);

  auto ixml = [](std::string_view body) {
    auto out = rescale_ixml_sample_rate(text(body), 48000);
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(ixml("<BWFXML><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE><X/></BWFXML>"),
            "<BWFXML><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><X/></BWFXML>");
  // Without an opening tag followed by its closing tag, the text is left as it is.
  EXPECT_EQ(ixml("</FILE_SAMPLE_RATE>96000<FILE_SAMPLE_RATE>"), "</FILE_SAMPLE_RATE>96000<FILE_SAMPLE_RATE>");
  EXPECT_EQ(ixml("<FILE_SAMPLE_RATE>96000"), "<FILE_SAMPLE_RATE>96000");

  // bext: the TimeReference only from 346 bytes on.
  B bext(346, 0);
  const std::uint64_t hour = 96000ull * 3600;
  // The time reference is a 64-bit little-endian sample count in bytes 338 to 345, here one hour
  // at the old rate. A body of 345 bytes cuts its last byte off and is therefore left alone.
  for (int i = 0; i < 8; ++i) bext[338 + i] = std::uint8_t(hour >> (8 * i));
  EXPECT_EQ(audio::le64(rescale_bext_time_reference(bext, 96000, 48000).data() + 338), 48000ull * 3600);
  B short_bext(bext.begin(), bext.end() - 1);
  EXPECT_EQ(rescale_bext_time_reference(short_bext, 96000, 48000), short_bext);
}

TEST(DownsampleWav, BroadcastWaveWithMarkersKeepsItsChunksAndRescalesThem) {
  test::TempDir dir;
  // The second field selects little-endian samples and the last is the width in bytes.
  const PcmLayout l24{PcmKind::Int, true, false, 3};
  const std::size_t frames = 96000 + 123;
  B bext(602, 0);
  const std::uint64_t hour = 96000ull * 3600;
  for (int i = 0; i < 8; ++i) bext[338 + i] = std::uint8_t(hour >> (8 * i));
  B cue;
  // The two 96000 values are the point's position and its sample offset, one second into the
  // audio.
  le32(cue, 1), le32(cue, 1), le32(cue, 96000), cue.insert(cue.end(), {'d', 'a', 't', 'a'}), le32(cue, 0), le32(cue, 0),
      le32(cue, 96000);
  B adtl = text("adtlltxt");
  le32(adtl, 20), le32(adtl, 1), le32(adtl, 9601), adtl.resize(adtl.size() + 12, 0);
  B fact;
  le32(fact, frames);
  const B ixml = text("<BWFXML><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE></BWFXML>");
  const B junk = text("unknown bytes!!");  // odd length: padded
  // The chunks stand on both sides of data, and the output must keep their order. fact comes
  // before data, yet has to hold the new frame count.
  const B src_bytes = container("RIFF", "WAVE",
                                {{"fmt ", fmt_chunk(1, 2, 96000, 3, 24)}, {"fact", fact}, {"bext", bext},
                                 {"junk", junk}, {"data", pcm(l24, 2, frames, 96000)}, {"cue ", cue},
                                 {"LIST", adtl}, {"iXML", ixml}},
                                false);
  write_file_bytes((dir / "a.wav").native(), src_bytes);
  auto r = downsample_file(dir / "a.wav", dir / "out.wav", 48000);
  EXPECT_EQ(r.old_rate, 96000u);
  EXPECT_EQ(r.new_rate, 48000u);
  EXPECT_EQ(r.frames, 48062u);  // (96123 * 48000 + 48000) / 96000

  const B out = read_file_bytes((dir / "out.wav").native());
  // The size in the header leaves out the 8 bytes of magic and size.
  EXPECT_EQ(audio::le32(out.data() + 4), out.size() - 8);
  auto list = chunks_of(out, false);
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(id_of(c));
  EXPECT_THAT(ids, ElementsAre("fmt ", "fact", "bext", "junk", "data", "cue ", "LIST", "iXML"));
  const auto f = find(list, "fmt ");
  EXPECT_EQ(audio::le32(f->data.data() + 4), 48000u);
  // A frame is two channels of 3 bytes. The byte rate has to follow the sample rate, while the
  // bits field keeps its 24.
  EXPECT_EQ(audio::le32(f->data.data() + 8), 6u * 48000);
  EXPECT_EQ(audio::le16(f->data.data() + 14), 24);
  EXPECT_EQ(audio::le32(find(list, "fact")->data.data()), r.frames);
  EXPECT_EQ(audio::le64(find(list, "bext")->data.data() + 338), 48000ull * 3600);
  EXPECT_THAT(std::vector<std::uint8_t>(find(list, "junk")->data.begin(), find(list, "junk")->data.end()), ::testing::ContainerEq(junk));
  EXPECT_EQ(find(list, "data")->data.size(), r.frames * 6);
  EXPECT_EQ(audio::le32(find(list, "cue ")->data.data() + 8), 48000u);
  EXPECT_EQ(audio::le32(find(list, "cue ")->data.data() + 24), 48000u);
  // List type, sub-chunk header and cue id take 4 + 8 + 4 = 16 bytes before the length, where 9601
  // becomes 4801.
  EXPECT_EQ(audio::le32(find(list, "LIST")->data.data() + 16), 4801u);
  const auto x = find(list, "iXML");
  EXPECT_EQ(std::string(x->data.begin(), x->data.end()), "<BWFXML><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></BWFXML>");

  // The sine keeps its level and pitch: decode and check a sample well inside.
  auto [rate, ch] = decode_audio_file(dir / "out.wav");
  EXPECT_EQ(rate, 48000u);
  // Keeps about a thousand frames away from both ends, where a resampling filter reaches beyond
  // the audio. Channel 1 is the 880 Hz one.
  for (std::size_t i = 1000; i < 47000; i += 997)
    ASSERT_NEAR(ch[1][i], 0.5 * std::sin(2 * M_PI * 880.0 * i / 48000), 2e-4) << i;
}

TEST(DownsampleWav, SamplerLoopsFollowTheNewRateAndStayInsideTheAudio) {
  test::TempDir dir;
  const PcmLayout l16{PcmKind::Int, true, false, 2};
  const std::size_t frames = 99510;  // 49755 frames at 48 kHz
  B smpl;
  // Nine 32-bit fields make a 36-byte header. The third is the sample period in nanoseconds: 1e9 /
  // 96000 rounds to 10417, and at 48 kHz it must become 20833.
  le32(smpl, 0), le32(smpl, 0), le32(smpl, 10417), le32(smpl, 60), le32(smpl, 0), le32(smpl, 0), le32(smpl, 0);
  le32(smpl, 3), le32(smpl, 0);
  // Loop ends are inclusive, so the last valid end is the frame count less one. 99509 halves to
  // 49754.5 and would round up to 49755, one past the last output frame, so even a loop over the
  // whole file needs the limit of 49754.
  struct Loop { std::uint32_t start, end, want_start, want_end; };
  // The whole file; a loop inside; a loop whose end lies past the audio.
  const Loop loops[] = {{0, 99509, 0, 49754}, {96000, 97000, 48000, 48500}, {98000, 120000, 49000, 49754}};
  for (const Loop& l : loops) le32(smpl, 7), le32(smpl, 0), le32(smpl, l.start), le32(smpl, l.end), le32(smpl, 0), le32(smpl, 0);
  const B src_bytes = container(
      "RIFF", "WAVE", {{"fmt ", fmt_chunk(1, 1, 96000, 2, 16)}, {"data", pcm(l16, 1, frames, 96000)}, {"smpl", smpl}},
      false);
  write_file_bytes((dir / "loop.wav").native(), src_bytes);
  auto r = downsample_file(dir / "loop.wav", dir / "out.wav", 48000);
  EXPECT_EQ(r.frames, 49755u);
  const B out = read_file_bytes((dir / "out.wav").native());
  const auto body = find(chunks_of(out, false), "smpl")->data;
  ASSERT_EQ(body.size(), smpl.size());
  EXPECT_EQ(audio::le32(body.data() + 8), 20833u) << "nanoseconds per sample at 48 kHz";
  EXPECT_EQ(audio::le32(body.data() + 12), 60u);
  for (std::size_t i = 0; i < std::size(loops); ++i) {
    // Loops follow the header at 36, 24 bytes each, with the start 8 and the end 12 bytes in. The
    // id in front must survive.
    EXPECT_EQ(audio::le32(body.data() + 36 + 24 * i), 7u);
    EXPECT_EQ(audio::le32(body.data() + 36 + 24 * i + 8), loops[i].want_start) << i;
    EXPECT_EQ(audio::le32(body.data() + 36 + 24 * i + 12), loops[i].want_end) << i;
  }
}

TEST(DownsampleWav, DitherOnlyOnNarrowIntegersAndRepeatableBytes) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::uint16_t tag, bytes, bits;
    bool dithered;
  } cases[] = {
      {"u8", 1, 1, 8, true}, {"s16", 1, 2, 16, true}, {"s24", 1, 3, 24, false},
      {"f32", 3, 4, 32, false}, {"f64", 3, 8, 64, false}, {"s32", 1, 4, 32, false},
  };
  for (const auto& c : cases) {
    // Digital silence in: dither shows as non-zero steps.
    const std::size_t frames = 20000;
    B data(frames * 2 * c.bytes, 0);
    // 8-bit WAV samples are unsigned with their midpoint at 0x80, so zero bytes would be full
    // negative level and not silence.
    if (c.bytes == 1) std::fill(data.begin(), data.end(), 0x80);
    const fs::path src = dir / fmt::format("{}.wav", c.name);
    write_file_bytes(src.native(), container("RIFF", "WAVE", {{"fmt ", fmt_chunk(c.tag, 2, 96000, c.bytes, c.bits)}, {"data", data}}, false));
    const fs::path a = dir / fmt::format("{}-a.wav", c.name), b = dir / fmt::format("{}-b.wav", c.name);
    // Two runs on one source must agree byte for byte, so the dither has to start from the same
    // state for each conversion.
    downsample_file(src, a, 48000);
    downsample_file(src, b, 48000);
    const B out = read_file_bytes(a.native());
    EXPECT_EQ(out, read_file_bytes(b.native())) << c.name;
    const auto d = find(chunks_of(out, false), "data");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data.size(), 10000u * 2 * c.bytes) << c.name;
    const std::uint8_t zero = c.bytes == 1 ? 0x80 : 0;
    const bool any = std::any_of(d->data.begin(), d->data.end(), [&](std::uint8_t v) { return v != zero; });
    // Resampled silence is still silence, so a byte off the zero level can only come from dither.
    EXPECT_EQ(any, c.dithered) << c.name;
  }
}

TEST(DownsampleWav, StreamedOutputEqualsTheWholeFileComputation) {
  // Six float channels over many blocks: the file's samples equal
  // resample_channels of the whole decoded file, narrowed to 32 bits.
  test::TempDir dir;
  const PcmLayout f32{PcmKind::F32, true, false, 4};
  // The extra 777 frames keep the length from being a multiple of 8192, so the input does not
  // divide evenly into blocks of that size.
  const std::size_t frames = 8192 * 5 + 777, channels = 6;
  const B data = pcm(f32, channels, frames, 96000, 0.3);
  write_file_bytes((dir / "six.wav").native(),
                   container("RIFF", "WAVE", {{"fmt ", fmt_chunk(3, channels, 96000, 4, 32)}, {"data", data}}, false));
  downsample_file(dir / "six.wav", dir / "out.wav", 44100);
  std::vector<std::vector<double>> whole(channels, std::vector<double>(frames));
  // Decodes the very bytes written to the file, so both computations start from the same 32-bit
  // values and not from the exact sines.
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c) whole[c][f] = read_pcm_samples(f32, data.data() + (f * channels + c) * 4);
  auto expected = resample_channels(whole, 96000, 44100);
  const B out = read_file_bytes((dir / "out.wav").native());
  const auto d = find(chunks_of(out, false), "data");
  ASSERT_EQ(d->data.size(), expected[0].size() * channels * 4);
  // Samples are compared exactly, after the expected doubles are narrowed to float. Counting the
  // differences gives one number on failure instead of a message per sample.
  std::size_t mismatches = 0;
  for (std::size_t f = 0; f < expected[0].size(); ++f)
    for (std::size_t c = 0; c < channels; ++c)
      mismatches += read_pcm_samples(f32, d->data.data() + (f * channels + c) * 4) != static_cast<float>(expected[c][f]);
  EXPECT_EQ(mismatches, 0u);
  // And the in-memory helper gives the same bytes as the file rewrite.
  auto [bytes, n] = resample_pcm_bytes(data, channels, f32, frames, 96000, 44100);
  EXPECT_EQ(n, expected[0].size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), d->data.begin(), d->data.end()));
}

TEST(DownsampleWav, FormatsAndRefusals) {
  test::TempDir dir;
  const B data16(4000, 0);
  // Returns the path it wrote, so a file can be made inside the call that reads it. Later checks
  // reuse such files by name.
  auto wav = [&](const std::string& name, B fmt_body, const B& data) {
    write_file_bytes((dir / name).native(), container("RIFF", "WAVE", {{"fmt ", std::move(fmt_body)}, {"data", data}}, false));
    return dir / name;
  };
  // Extensible with an integer sub-format converts like tag 1.
  B ext = fmt_chunk(0xFFFE, 2, 96000, 2, 16);
  // 22 is the size of the extension, followed by 16 valid bits, channel mask 3 and a sub-format
  // starting with tag 1. The resize fills its other 14 bytes with zeros, for 16 + 2 + 22 = 40.
  le16(ext, 22), le16(ext, 16), le32(ext, 3), le16(ext, 1);
  ext.resize(40, 0);
  EXPECT_EQ(downsample_file(wav("ext.wav", ext, data16), dir / "o1.wav", 48000).frames, 500u);
  // 20-bit samples in 3-byte containers keep their bits field.
  downsample_file(wav("b20.WAV", fmt_chunk(1, 1, 96000, 3, 20), B(3000, 0)), dir / "o2.wav", 48000);
  // The bits field must stay 20 and not become the 24 that the container would hold. The
  // upper-case extension is accepted too.
  EXPECT_EQ(audio::le16(find(chunks_of(read_file_bytes((dir / "o2.wav").native()), false), "fmt ")->data.data() + 14), 20);

  EXPECT_EQ(error_of(wav("cd.wav", fmt_chunk(1, 2, 44100, 2, 16), data16), dir / "no.wav", 48000), "Already at 44100 Hz");
  // Uses the file written just above: a target equal to the source rate is refused as well.
  EXPECT_EQ(error_of(dir / "cd.wav", dir / "no.wav", 44100), "Already at 44100 Hz");
  // Has to come before the case expected to succeed, which writes no.wav.
  EXPECT_FALSE(fs::exists(dir / "no.wav"));
  // The rate test comes before the format test.
  EXPECT_EQ(error_of(wav("alaw.wav", fmt_chunk(6, 1, 44100, 1, 8), data16), dir / "no.wav", 48000), "Already at 44100 Hz");
  // The same format at a rate above the target gets past the rate test and fails on its format.
  EXPECT_EQ(error_of(wav("alaw96.wav", fmt_chunk(6, 1, 96000, 1, 8), data16), dir / "no.wav", 48000),
            "Unsupported WAV format 6 with 1 bytes/sample");
  EXPECT_EQ(error_of(wav("odd.wav", fmt_chunk(1, 2, 96000, 2, 16), data16), dir / "no.wav", 48000), "(no error)");
  B bad_align = fmt_chunk(1, 2, 96000, 2, 16);
  // Byte 12 is the low byte of the block align. 3 no longer equals two channels of 2 bytes.
  bad_align[12] = 3;
  EXPECT_EQ(error_of(wav("align.wav", bad_align, data16), dir / "no.wav", 48000), "Unsupported channel layout (2 channels)");
  write_file_bytes((dir / "nodata.wav").native(), container("RIFF", "WAVE", {{"fmt ", fmt_chunk(1, 1, 96000, 2, 16)}}, false));
  EXPECT_EQ(error_of(dir / "nodata.wav", dir / "no.wav", 48000), "Missing data chunk");
  write_file_bytes((dir / "nofmt.wav").native(), container("RIFF", "WAVE", {{"data", data16}}, false));
  EXPECT_EQ(error_of(dir / "nofmt.wav", dir / "no.wav", 48000), "Missing fmt chunk");
  EXPECT_EQ(error_of(wav("short.wav", B(14, 0), data16), dir / "no.wav", 48000), "fmt chunk too small");
  write_file_bytes((dir / "aiff.wav").native(), container("FORM", "AIFF", {}, true));
  // The extension picks the WAV path, and the content is then refused for its header.
  EXPECT_EQ(error_of(dir / "aiff.wav", dir / "no.wav", 48000), "Not a RIFF/WAVE file");
  // A second fmt chunk too short to take the new rate fails without writing past it.
  write_file_bytes((dir / "two.wav").native(),
                   container("RIFF", "WAVE", {{"fmt ", fmt_chunk(1, 1, 96000, 2, 16)}, {"data", data16}, {"fmt ", B(8, 0)}}, false));
  // The rate would fit in bytes 4 to 7, but the byte rate at 8 to 11 lies beyond this 8-byte body.
  EXPECT_EQ(error_of(dir / "two.wav", dir / "no.wav", 48000), "fmt chunk too small");

  // A name that is not UTF-8 is no obstacle to a WAV rewrite.
  const fs::path latin1 = wav("b\xe9.wav", fmt_chunk(1, 2, 96000, 2, 16), data16);
  EXPECT_EQ(downsample_file(latin1, dir / "o\xe9.wav", 48000).frames, 500u);
  EXPECT_EQ(find(chunks_of(read_file_bytes((dir / "o\xe9.wav").native()), false), "data")->data.size(), 2000u);

  test::write_file(dir / "a.wv", "x");
  test::write_file(dir / "noext", "x");
  // The extension alone decides here, as the one-byte content is no audio. A name without an
  // extension leaves just the dot in the message.
  EXPECT_EQ(error_of(dir / "a.wv", dir / "no.wv", 48000), "Downsampling .wv files isn't supported (WAV, AIFF and FLAC are)");
  EXPECT_EQ(error_of(dir / "noext", dir / "no", 48000), "Downsampling . files isn't supported (WAV, AIFF and FLAC are)");
}

// The plain body is 18 bytes: channels at 0, frames at 2, bits at 6, rate at 8. AIFC needs a
// compression type after them, so leaving it out gives a body too short for that form.
B comm(std::int16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate, const char* compression = nullptr) {
  B b;
  be16(b, std::uint16_t(channels)), be32(b, frames), be16(b, bits);
  auto r = write_extended_rate(rate);
  b.insert(b.end(), r.begin(), r.end());
  if (compression) {
    b.insert(b.end(), compression, compression + 4);
    // An empty compression name: a zero count and the pad byte that makes its length even.
    b.push_back(0), b.push_back(0);
  }
  return b;
}

TEST(DownsampleAiff, RewritesCommSsndAndMarkers) {
  test::TempDir dir;
  // 12-bit AIFF: 2-byte big-endian samples; SSND offset 4 keeps 4 bytes before the sound.
  const PcmLayout be2{PcmKind::Int, false, false, 2};
  const std::size_t frames = 9600;
  B ssnd;
  // The sound starts after the two 4-byte fields and as many bytes as the offset says: 8 + 4 = 12.
  // Those 12 bytes must come through unchanged.
  be32(ssnd, 4), be32(ssnd, 0), ssnd.insert(ssnd.end(), {1, 2, 3, 4});
  const B sound = pcm(be2, 2, frames, 96000);
  ssnd.insert(ssnd.end(), sound.begin(), sound.end());
  B mark;
  be16(mark, 1), be16(mark, 1), be32(mark, 9601), mark.push_back(1), mark.push_back('A');
  write_file_bytes((dir / "a.aif").native(),
                   container("FORM", "AIFF", {{"COMM", comm(2, frames, 12, 96000)}, {"MARK", mark}, {"SSND", ssnd}, {"ANNO", text("note")}}, true));
  auto r = downsample_file(dir / "a.aif", dir / "o.aif", 48000);
  EXPECT_EQ(r.frames, 4800u);
  const B out = read_file_bytes((dir / "o.aif").native());
  auto list = chunks_of(out, true);
  const auto c = find(list, "COMM");
  EXPECT_EQ(audio::be32(c->data.data() + 2), 4800u);
  EXPECT_EQ(audio::be16(c->data.data() + 6), 12);
  EXPECT_EQ(read_extended_rate(std::span<const std::uint8_t, 10>(c->data.data() + 8, 10)), 48000.0);
  const auto s = find(list, "SSND");
  // 4800 frames of two 2-byte channels follow the 12 kept bytes.
  ASSERT_EQ(s->data.size(), 12 + 4800u * 4);
  EXPECT_THAT(std::vector<std::uint8_t>(s->data.begin(), s->data.begin() + 12), ElementsAre(0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4));
  EXPECT_EQ(audio::be32(find(list, "MARK")->data.data() + 4), 4801u);
  EXPECT_TRUE(find(list, "ANNO"));

  // sowt AIFC: little-endian samples.
  const PcmLayout le2{PcmKind::Int, true, false, 2};
  B sowt;
  be32(sowt, 0), be32(sowt, 0);
  const B le_sound = pcm(le2, 1, frames, 96000);
  sowt.insert(sowt.end(), le_sound.begin(), le_sound.end());
  write_file_bytes((dir / "s.aifc").native(), container("FORM", "AIFC", {{"COMM", comm(1, frames, 16, 96000, "sowt")}, {"SSND", sowt}}, true));
  EXPECT_EQ(error_of(dir / "s.aifc", dir / "s-out.aif", 48000), "Downsampling .aifc files isn't supported (WAV, AIFF and FLAC are)");
  // The same bytes are accepted under .aiff, so the refusal above was about the name and not the
  // content.
  fs::rename(dir / "s.aifc", dir / "s.aiff");
  downsample_file(dir / "s.aiff", dir / "s-out.aiff", 48000);
  const B sowt_out = read_file_bytes((dir / "s-out.aiff").native());
  const auto ls = find(chunks_of(sowt_out, true), "SSND");
  // A 440 Hz sine read as little-endian: sample 1000 of the output near its value.
  const double v = read_pcm_samples(le2, ls->data.data() + 8 + 1000 * 2);
  EXPECT_NEAR(v, 0.5 * std::sin(2 * M_PI * 440.0 * 1000 / 48000), 2e-3);

  write_file_bytes((dir / "u.aif").native(), container("FORM", "AIFC", {{"COMM", comm(1, 10, 8, 96000, "ulaw")}, {"SSND", B(18, 0)}}, true));
  EXPECT_EQ(error_of(dir / "u.aif", dir / "no.aif", 48000), "Unsupported AIFC compression ulaw");
  write_file_bytes((dir / "n.aif").native(), container("FORM", "AIFF", {{"COMM", comm(0, 10, 16, 96000)}}, true));
  // The file has no SSND chunk either, so the layout has to be tested before the sound is looked
  // for.
  EXPECT_EQ(error_of(dir / "n.aif", dir / "no.aif", 48000), "Unsupported AIFF layout (0 channels, 16 bits)");
  write_file_bytes((dir / "m.aif").native(), container("FORM", "AIFF", {{"COMM", comm(1, 10, 16, 96000)}}, true));
  EXPECT_EQ(error_of(dir / "m.aif", dir / "no.aif", 48000), "Missing SSND chunk");
  write_file_bytes((dir / "c.aif").native(), container("FORM", "AIFF", {{"SSND", B(8, 0)}}, true));
  EXPECT_EQ(error_of(dir / "c.aif", dir / "no.aif", 48000), "Missing COMM chunk");
  write_file_bytes((dir / "t.aif").native(), container("FORM", "AIFC", {{"COMM", comm(1, 10, 16, 96000)}}, true));
  // AIFC with the 18-byte body, which ends where the compression type should begin.
  EXPECT_EQ(error_of(dir / "t.aif", dir / "no.aif", 48000), "COMM chunk too small");
  write_file_bytes((dir / "x.aif").native(), container("FORM", "XXXX", {}, true));
  // The outer id is right and the form type wrong; the next case has the wrong outer id and gets a
  // message of its own.
  EXPECT_EQ(error_of(dir / "x.aif", dir / "no.aif", 48000), "Not an AIFF/AIFC file");
  write_file_bytes((dir / "r.aif").native(), container("RIFF", "WAVE", {}, false));
  EXPECT_EQ(error_of(dir / "r.aif", dir / "no.aif", 48000), "Not an IFF FORM file");
  // All the refusals above share this staging path, so one check covers them.
  EXPECT_FALSE(fs::exists(dir / "no.aif"));
}

// Every SSND chunk is rewritten: its own offset fields, then the resampled
// sound; one too short to hold the first one's offset fields fails the file.
TEST(DownsampleAiff, EverySsndChunkTakesTheResampledSound) {
  test::TempDir dir;
  const PcmLayout be2{PcmKind::Int, false, false, 2};
  const B sound = pcm(be2, 1, 960, 96000);
  B first, second;
  // An offset of 2 makes the part before the sound 8 + 2 = 10 bytes. The second chunk has other
  // offset fields and no real sound, to show which bytes are its own.
  be32(first, 2), be32(first, 0), first.insert(first.end(), {7, 7});
  first.insert(first.end(), sound.begin(), sound.end());
  be32(second, 0), be32(second, 9), second.insert(second.end(), {1, 2, 3, 4});
  write_file_bytes((dir / "two.aif").native(),
                   container("FORM", "AIFF", {{"COMM", comm(1, 960, 16, 96000)}, {"SSND", first}, {"SSND", second}}, true));
  EXPECT_EQ(downsample_file(dir / "two.aif", dir / "o.aif", 48000).frames, 480u);
  std::vector<B> bodies;
  const B out = read_file_bytes((dir / "o.aif").native());
  for (const auto& c : chunks_of(out, true))
    if (id_of(c) == "SSND") bodies.emplace_back(c.data.begin(), c.data.end());
  ASSERT_EQ(bodies.size(), 2u);
  ASSERT_EQ(bodies[0].size(), 10 + 480u * 2);
  ASSERT_EQ(bodies[1].size(), 10 + 480u * 2);
  EXPECT_THAT(B(bodies[0].begin(), bodies[0].begin() + 10), ElementsAre(0, 0, 0, 2, 0, 0, 0, 0, 7, 7));
  // The length kept is the first chunk's 10 bytes, though this chunk's offset is 0. So its own 8
  // bytes of fields and its 1 and 2 stay, and the sound replaces the 3 and 4.
  EXPECT_THAT(B(bodies[1].begin(), bodies[1].begin() + 10), ElementsAre(0, 0, 0, 0, 0, 0, 0, 9, 1, 2));
  EXPECT_TRUE(std::equal(bodies[0].begin() + 10, bodies[0].end(), bodies[1].begin() + 10));

  // Nine bytes would hold this chunk's own fields but not the 10 that the first chunk calls for.
  write_file_bytes((dir / "short.aif").native(),
                   container("FORM", "AIFF", {{"COMM", comm(1, 960, 16, 96000)}, {"SSND", first}, {"SSND", B(9, 0)}}, true));
  EXPECT_EQ(error_of(dir / "short.aif", dir / "no.aif", 48000), "SSND chunk too small");
  // With a single chunk the limit is its own two offset fields, 8 bytes, and this one has 7.
  write_file_bytes((dir / "tiny.aif").native(),
                   container("FORM", "AIFF", {{"COMM", comm(1, 960, 16, 96000)}, {"SSND", B(7, 0)}}, true));
  EXPECT_EQ(error_of(dir / "tiny.aif", dir / "no.aif", 48000), "SSND chunk too small");
}

}  // namespace
}  // namespace orvane::audio
