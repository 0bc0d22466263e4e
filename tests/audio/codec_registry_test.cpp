// Choosing codecs by extension and opening files through them.
#include <gtest/gtest.h>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::error_of;
using orvane::test::TempDir;

// Checks the two steps of opening audio: picking a codec from the path's extension, and what each
// way of opening then does with the file. The lookup throws when it can't match an extension,
// while open_audio_file accepts such a file with codec and buffer unset, so the error comes later,
// from decode. Whole error texts are compared, so rewording a message breaks these tests.
TEST(CodecRegistry, ChoosesByLowerCasedExtension) {
  EXPECT_EQ(codec_for_path("/x/a.WAV")->name(), "WAV");
  EXPECT_EQ(codec_for_path("/x/a.Wav")->name(), "WAV");
  EXPECT_EQ(codec_for_path("b.wav")->name(), "WAV");
}

TEST(CodecRegistry, RefusesUnknownAndMissingExtensions) {
  EXPECT_EQ(error_of([] { codec_for_path("/x/a.aifc"); }), "No codec found for extension: aifc");
  EXPECT_EQ(error_of([] { codec_for_path("/x/a.Mp3"); }), "No codec found for extension: Mp3");
  EXPECT_EQ(error_of([] { codec_for_path("/x/a.wave"); }), "No codec found for extension: wave");
  EXPECT_EQ(error_of([] { codec_for_path("/x/README"); }), "Invalid file extension");
  // A name whose only dot comes first has no extension, just like README. A trailing dot, as in
  // the next case, does give one, an empty one, so the lookup message ends right after its colon.
  EXPECT_EQ(error_of([] { codec_for_path("/x/.wav"); }), "Invalid file extension");
  EXPECT_EQ(error_of([] { codec_for_path("/x/name."); }), "No codec found for extension: ");
  // The byte 0xFF never occurs in UTF-8; such an extension counts as invalid, not as unknown.
  EXPECT_EQ(error_of([] { codec_for_path("/x/a.w\xff"); }), "Invalid file extension");
}

TEST(AudioFileOpen, OpensWithoutCodecAndFailsOnDecode) {
  TempDir dir;
  auto mp3 = dir / "song.mp3";
  orvane::test::write_bytes(mp3, orvane::test::bytes_of("not really"));
  AudioFile f = open_audio_file(mp3);
  EXPECT_FALSE(f.codec);
  EXPECT_FALSE(f.buffer);
  EXPECT_EQ(error_of([&] { std::move(f).decode(); }),
            "No codec available for decoding audio file: " + mp3.string());
  EXPECT_EQ(error_of([&] { open_audio_file(dir / "missing.xyz"); }),
            "Input file does not exist: " + (dir / "missing.xyz").string());
}

TEST(AudioFileOpen, DecodeAudioFileNeedsSamples) {
  TempDir dir;
  using orvane::test::fmt_body;
  auto one = dir / "one.wav";
  // The samples are little-endian: 0x4000 is 16384 and 0xC000 is -16384, which over 32768 give 0.5
  // and -0.5.
  orvane::test::write_bytes(one, orvane::test::riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)},
                                                          {"data", {0x00, 0x40, 0x00, 0xC0}}}));
  auto [rate, channels] = decode_audio_file(one);
  EXPECT_EQ(rate, 8000u);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0], (std::vector<float>{0.5f, -0.5f}));
}

TEST(AudioFileOpen, OpenWithMetadataReportsTheMetadataError) {
  TempDir dir;
  auto bad = dir / "bad.wav";
  // The explicit length of 12 keeps the four zero bytes, where a plain C string would end.
  orvane::test::write_bytes(bad, orvane::test::bytes_of(std::string("RIFF\0\0\0\0WAVX", 12)));
  EXPECT_EQ(error_of([&] { open_with_metadata(bad); }),
            "Invalid WAV File: Missing RIFF/WAVE signature");
}
