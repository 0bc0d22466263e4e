/*
 * Builds small WAV, AIFF and AIFC images in memory, hands them to the mono strippers and checks
 * the bytes that come back. The successful cases pull chunks out of the result with chunk_body,
 * whose last argument is true for the big-endian AIFF family, and compare samples, header fields
 * and other chunks with the input. Refusals go through strip_error and are told apart by their
 * exact message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_error.h"
#include "audio/multimono/strip_mono.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The stripped bytes are thrown away, since only the error text matters here; pass wav = false to
// send the image to the AIFF stripper.
std::string strip_error(const Bytes& file, bool wav = true) {
  return error_of([&] { wav ? audio::strip_wav_to_mono(file) : audio::strip_aiff_to_mono(file); });
}

}  // namespace

TEST(DualMonoStrip, SixteenBitIdenticalStereoKeepsTheLeftBytesAndOtherChunks) {
  auto l = wave(10000, 12000);
  Bytes bext(400, 3), list = {'I', 'N', 'F', 'O', 'x'};
  // 0x2710 is 10000, the frames per channel. Dropping a channel leaves that count true, so the
  // chunk must come back unchanged.
  Bytes fact = {0x10, 0x27, 0, 0};
  Bytes in = wav_pcm(2, 44100, 16, pcm_le({l, l}, 2), {{"fact", fact}, {"bext", bext}}, {{"LIST", list}});
  Bytes out = audio::strip_wav_to_mono(in);
  Bytes fmt = chunk_body(out, "fmt ", false);
  // Channels, byte rate and block size sit at offsets 2, 8 and 12 and must agree: one 2-byte
  // channel gives 2 bytes a frame and 88200 bytes a second, half the stereo figures.
  EXPECT_EQ(le16_at(fmt, 2), 1);
  EXPECT_EQ(le32_at(fmt, 8), 2u * 44100u);
  EXPECT_EQ(le16_at(fmt, 12), 2);
  EXPECT_EQ(chunk_body(out, "data", false), pcm_le({l}, 2));
  EXPECT_EQ(chunk_body(out, "fact", false), fact);
  EXPECT_EQ(chunk_body(out, "bext", false), bext);
  EXPECT_EQ(chunk_body(out, "LIST", false), list);
}

TEST(DualMonoStrip, TwentyFourBitIsByteExactAndTheSoundingSideIsKept) {
  auto s = wave(20000, 3000000);
  std::vector<std::int64_t> silent(20000, 0);
  // Extensible 24-bit: the left channel silent, so the right is kept.
  Bytes fmt = fmt_body(0xFFFE, 2, 48000, 24);
  // These bytes follow the 16 of the plain format body, so the channel mask at offset 20 starts as
  // 3 for the stereo pair. One channel is left, so the mask has to change along with the channel
  // count.
  Bytes ext = {22, 0, 24, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  fmt.insert(fmt.end(), ext.begin(), ext.end());
  Bytes out = audio::strip_wav_to_mono(riff_wave({{"fmt ", fmt}, {"data", pcm_le({silent, s}, 3)}}));
  EXPECT_EQ(chunk_body(out, "data", false), pcm_le({s}, 3));
  Bytes new_fmt = chunk_body(out, "fmt ", false);
  EXPECT_EQ(le32_at(new_fmt, 20), 4u) << "channel mask front centre";
  EXPECT_EQ(le16_at(new_fmt, 12), 3);

  // AIFF, big-endian 24-bit identical channels.
  Bytes le = pcm_le({s, s}, 3), be = le;
  // Swapping the outer bytes of each 3-byte sample turns little-endian into big-endian; the middle
  // byte stays where it is.
  for (std::size_t i = 0; i + 2 < be.size(); i += 3) std::swap(be[i], be[i + 2]);
  Bytes aiff = form("AIFF", {{"COMM", aiff_comm(2, 20000, 24, 48000)}, {"SSND", ssnd(be)}});
  Bytes mono = audio::strip_aiff_to_mono(aiff);
  Bytes comm = chunk_body(mono, "COMM", true);
  EXPECT_EQ(comm[1], 1);
  Bytes body = chunk_body(mono, "SSND", true);
  // The sound chunk starts with 8 bytes of offset and block size, then come 20000 frames of 3
  // bytes.
  ASSERT_EQ(body.size(), 8u + 60000u);
  // Mono frame f begins at 3 * f after that header, while the stereo source frame begins at 6 * f
  // with its first channel in front.
  for (std::size_t f = 0; f < 20000; ++f)
    ASSERT_TRUE(std::equal(body.begin() + 8 + std::ptrdiff_t(3 * f), body.begin() + 8 + std::ptrdiff_t(3 * f + 3),
                           be.begin() + std::ptrdiff_t(6 * f)));
}

TEST(DualMonoStrip, AifcLayoutsKeepTheFirstChannelsBytes) {
  auto s = wave(6000, 12000);
  std::vector<float> f(6000);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = float(s[i]) / 32768.0f;
  Bytes le = pcm_le({s, s}, 2), be = le;
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  struct Case {
    const char* compression;
    std::uint16_t bits;
    Bytes sound;
    // Bytes per sample of one channel, so a stereo source frame takes twice this.
    std::size_t width;
  } cases[] = {
      {"NONE", 16, be, 2},
      {"sowt", 16, le, 2},
      {"fl32", 32, pcm_f32({f, f}, false), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression);
    Bytes mono = audio::strip_aiff_to_mono(
        form("AIFC", {{"COMM", aiff_comm(2, 6000, c.bits, 48000, c.compression)}, {"SSND", ssnd(c.sound)}}));
    // The form type follows the 4-byte FORM id and the 4-byte size, hence offset 8.
    EXPECT_EQ(std::string(mono.begin() + 8, mono.begin() + 12), "AIFC");
    Bytes comm = chunk_body(mono, "COMM", true);
    EXPECT_EQ(comm[0] << 8 | comm[1], 1);
    EXPECT_EQ(std::uint32_t(comm[2] << 24 | comm[3] << 16 | comm[4] << 8 | comm[5]), 6000u) << "frames stay";
    Bytes body = chunk_body(mono, "SSND", true);
    ASSERT_EQ(body.size(), 8 + 6000 * c.width);
    for (std::size_t i = 0; i < 6000; ++i)
      ASSERT_TRUE(std::equal(body.begin() + std::ptrdiff_t(8 + i * c.width),
                             body.begin() + std::ptrdiff_t(8 + (i + 1) * c.width),
                             c.sound.begin() + std::ptrdiff_t(2 * i * c.width)))
          << i;
  }
}

TEST(DualMonoStrip, UnequalChannelsAndBadLayoutsAreRefused) {
  auto s = wave(48000, 12000);
  std::vector<std::int64_t> inv(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) inv[i] = -s[i];
  EXPECT_EQ(strip_error(wav_pcm(2, 48000, 16, pcm_le({s, inv}, 2))),
            "Channels are not identical (difference -inf dB, limit -50.0 dB); refusing to strip");
  EXPECT_EQ(strip_error(wav_pcm(1, 48000, 16, pcm_le({s}, 2))), "Unsupported channel layout (1 channels)");
  // This form has no SSND chunk, so the message also shows that the layout is judged before the
  // sound is looked for.
  EXPECT_EQ(strip_error(form("AIFF", {{"COMM", aiff_comm(1, 10, 16, 48000)}}), false),
            "Unsupported AIFF layout (1 channels, 16 bits)");
  EXPECT_EQ(strip_error(riff_wave({{"fmt ", fmt_body(1, 2, 48000, 16)}})), "Missing data chunk");
  EXPECT_EQ(strip_error(form("AIFC", {{"COMM", aiff_comm(2, 10, 16, 48000, "ulaw")}, {"SSND", ssnd({})}}), false),
            "Unsupported AIFC compression ulaw");
}

TEST(DualMonoStrip, ALaterShortCopyOfTheFormatChunkIsCopiedUnchanged) {
  auto s = wave(4800, 12000);
  // Both bodies end before their channel count is complete: the count takes bytes 2 and 3 of a
  // format chunk and bytes 0 and 1 of COMM. Patching it here would write past the chunk.
  const Bytes odd_fmt = {1, 0, 2}, odd_comm = {0};
  Bytes wav = audio::strip_wav_to_mono(
      riff_wave({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", pcm_le({s, s}, 2)}, {"fmt ", odd_fmt}}));
  EXPECT_EQ(chunk_ids(wav, false), (std::vector<std::string>{"fmt ", "data", "fmt "}));
  EXPECT_EQ(le16_at(chunk_body(wav, "fmt ", false), 2), 1);
  // Three bytes is an odd length, so a pad byte closes the file and the chunk body sits just
  // before it.
  EXPECT_EQ(Bytes(wav.end() - 4, wav.end() - 1), odd_fmt);

  Bytes be = pcm_le({s, s}, 2);
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  Bytes aiff = audio::strip_aiff_to_mono(
      form("AIFF", {{"COMM", aiff_comm(2, 4800, 16, 48000)}, {"SSND", ssnd(be)}, {"COMM", odd_comm}}));
  EXPECT_EQ(chunk_body(aiff, "COMM", true)[1], 1);
  EXPECT_EQ(Bytes(aiff.end() - 2, aiff.end() - 1), odd_comm);
}
