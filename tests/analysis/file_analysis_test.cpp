// One decode per file: the checksum across formats and metadata, the
// dual-mono verdict, short files, split sets, the general decoder, and a
// batch in which one file fails alone.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "analysis/fingerprint_batch.h"
#include "analysis/sinc_resampler.h"
#include "audio/codecs/codec_registry.h"
#include "audio/split/split_names.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::analysis {
namespace {

using audio::AudioBuffer;

// Channel c plays hz * (1 + 0.5c), so a default stereo tone holds 440 and 660 Hz; the tests that
// expect kChannelsDiffer depend on this. The frame count is cut to a whole number: 0.2 s at 44,100
// Hz gives 8,820.
AudioBuffer tone(std::uint32_t rate, std::size_t channels, double seconds, double hz = 440.0) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels = static_cast<std::uint16_t>(channels);
  b.sample_format = audio::SampleFormat::Int16;
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  b.samples.assign(channels, std::vector<float>(n));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * (1.0 + 0.5 * static_cast<double>(c)) *
                                      static_cast<double>(i) / rate);
      // The value is a whole number of 1/32768 steps, at most 16384 of them at the 0.5 peak, so a
      // 16-bit file can give back the same float. Unrounded samples would change on the way
      // through the file and no longer match expected_hash.
      b.samples[c][i] = static_cast<float>(std::lround(v * 32767.0)) / 32768.0f;  // exact in 16 bits
    }
  return b;
}

void write(const fs::path& p, const AudioBuffer& b) { audio::codec_for_path(p)->encode_to_file(&b, p.string()); }

// Any outcome other than FileAudio is recorded as a test failure, then a default FileAudio goes
// back, so the calling test runs on instead of throwing from std::get.
FileAudio read_ok(const fs::path& p) {
  std::atomic<bool> cancel{false};
  auto out = fingerprint_file(p, cancel);
  if (auto* f = std::get_if<AnalysisFailed>(&out)) ADD_FAILURE() << p << ": " << f->message;
  EXPECT_TRUE(std::holds_alternative<FileAudio>(out));
  return std::holds_alternative<FileAudio>(out) ? std::get<FileAudio>(std::move(out)) : FileAudio{};
}

// When the file did not fail, the returned text matches none of the expected messages, so the
// caller's comparison fails and prints it.
std::string failure_of(const fs::path& p) {
  std::atomic<bool> cancel{false};
  auto out = fingerprint_file(p, cancel);
  if (auto* f = std::get_if<AnalysisFailed>(&out)) return f->message;
  return "(not failed)";
}

// The checksum over the bytes the definition names, built by hand.
AudioHash expected_hash(const AudioBuffer& b) {
  std::vector<std::uint8_t> bytes;
  auto put = [&](const void* p, std::size_t n) {
    bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  // The 16-bit channel count is widened here because put copies four raw bytes from each address.
  const std::uint32_t rate = b.sample_rate, channels = b.channels;
  put(&rate, 4);
  put(&channels, 4);
  // Frames outside, channels inside: stereo goes in as L0 R0 L1 R1. For 1.5 s of stereo at 44,100
  // Hz that makes 8 + 66,150 * 2 * 4 = 529,208 bytes. Swapping the loops would give another
  // checksum.
  for (std::size_t i = 0; i < b.frames(); ++i)
    for (std::size_t c = 0; c < channels; ++c) put(&b.samples[c][i], 4);
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.high64, h.low64};
}

TEST(FileAnalysis, OneChecksumAndFingerprintAcrossTheLosslessFormats) {
  test::TempDir dir;
  const AudioBuffer b = tone(44'100, 2, 1.5);
  std::vector<FileAudio> results;
  for (const char* name : {"a.wav", "a.aiff", "a.flac", "a.wv"}) {
    write(dir / name, b);
    results.push_back(read_ok(dir / name));
  }
  // The WAV result is tied to the hand-built value and the loop ties the other formats to the WAV,
  // so an error common to all four still shows.
  EXPECT_EQ(results[0].audio_hash, expected_hash(b));
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i].audio_hash, results[0].audio_hash) << i;
    EXPECT_EQ(results[i].fingerprint, results[0].fingerprint) << i;
    EXPECT_EQ(results[i].summary.levels, results[0].summary.levels) << i;
    EXPECT_EQ(results[i].dual_mono, kChannelsDiffer) << i;
  }
  // Two empty fingerprints compare equal too, so this keeps the comparison above from passing on
  // nothing.
  EXPECT_FALSE(results[0].fingerprint.subs.empty());
  EXPECT_NEAR(results[0].summary.duration, 1.5, 1e-9);
}

TEST(FileAnalysis, ChecksumIgnoresMetadataButNotRateOrChannels) {
  test::TempDir dir;
  const AudioBuffer b = tone(48'000, 1, 0.5);
  write(dir / "plain.wav", b);
  write(dir / "tagged.wav", b);
  audio::AudioMetadata md;
  md.set("INFO_INAM", "Door slam");
  audio::codec_for_path(dir / "tagged.wav")->write_metadata((dir / "tagged.wav").string(), md);
  // If the metadata write had left the file unchanged, equal checksums would prove nothing, so the
  // test stops here in that case.
  ASSERT_NE(test::read_bytes(dir / "plain.wav"), test::read_bytes(dir / "tagged.wav"));
  EXPECT_EQ(read_ok(dir / "plain.wav").audio_hash, read_ok(dir / "tagged.wav").audio_hash);

  AudioBuffer other_rate = b;
  // The samples stay the same, so a different checksum can come only from the rate.
  other_rate.sample_rate = 44'100;
  write(dir / "rate.wav", other_rate);
  AudioBuffer two = b;
  // The copy makes a file that is stereo in form and mono in content: the channel count and the
  // doubled samples change the checksum, while the verdict becomes kDualMono. A single channel has
  // nothing to be compared with and gets kNoVerdict.
  two.samples.push_back(b.samples[0]);
  two.channels = 2;
  write(dir / "two.wav", two);
  const auto plain = read_ok(dir / "plain.wav");
  EXPECT_NE(read_ok(dir / "rate.wav").audio_hash, plain.audio_hash);
  const auto dual = read_ok(dir / "two.wav");
  EXPECT_NE(dual.audio_hash, plain.audio_hash);
  EXPECT_EQ(dual.dual_mono, kDualMono);
  EXPECT_EQ(plain.dual_mono, kNoVerdict);
  // The mono mix of two equal channels is the channel itself.
  EXPECT_EQ(dual.fingerprint, plain.fingerprint);
}

TEST(FileAnalysis, ShortFileIsReadWithAnEmptyFingerprint) {
  test::TempDir dir;
  // 8,820 frames at 44,100 Hz come to about 1,102 at 5512 Hz, fewer than the 2048 samples of one
  // window. The levels, verdict and checksum must still be filled in.
  write(dir / "blip.wav", tone(44'100, 2, 0.2));
  const auto r = read_ok(dir / "blip.wav");
  EXPECT_TRUE(r.fingerprint.subs.empty());
  EXPECT_EQ(r.fingerprint.weak.per_frame, 0u);
  EXPECT_EQ(r.summary.levels.size(), 2u);
  EXPECT_NE(r.dual_mono, kNoVerdict);
  EXPECT_NE(r.audio_hash, AudioHash{});
}

TEST(FileAnalysis, StreamedFileMatchesTheWholeBufferAnalysis) {
  test::TempDir dir;
  const AudioBuffer b = tone(96'000, 3, 2.0, 700.0);
  write(dir / "long.flac", b);
  const auto streamed = read_ok(dir / "long.flac");
  // This call gets the samples straight from memory, without a file or a codec, so a mismatch
  // points to the way the file is read and fed in.
  const auto whole = analyse_audio(b.sample_rate, b.samples);
  EXPECT_EQ(streamed.audio_hash, whole.audio_hash);
  EXPECT_EQ(streamed.fingerprint, whole.fingerprint);
  EXPECT_EQ(streamed.summary.levels, whole.summary.levels);
  EXPECT_EQ(streamed.summary.band_max, whole.summary.band_max);
  EXPECT_EQ(streamed.summary.band_max.size(), 32u);
  EXPECT_EQ(streamed.dual_mono, whole.dual_mono);
  // The fingerprint covers the 5512 Hz mix: 192,000 input samples at 96 kHz.
  SincResampler r(96'000, 5512);
  // Silence is enough here, since only the number of resampled values is used.
  std::vector<float> mono(b.frames(), 0.0f), out;
  r.push(mono, out);
  r.finish(out);
  // The first 2048 samples fill a window and each further 64 give one sub-fingerprint. About
  // 11,024 samples give (11,024 - 2048) / 64 = 140, the remainder dropped. The size is read after
  // finish so that the resampler's last output counts.
  EXPECT_EQ(streamed.fingerprint.subs.size(), (out.size() - 2048) / 64);
}

TEST(FileAnalysis, SplitSetIsAnalysedAsOneSound) {
  test::TempDir dir;
  const AudioBuffer stereo = tone(48'000, 2, 1.0);
  for (std::size_t c = 0; c < 2; ++c) {
    AudioBuffer one = stereo;
    // The channel count below must be set to match the single vector left here; rate and sample
    // format carry over from the stereo buffer.
    one.samples = {stereo.samples[c]};
    one.channels = 1;
    write(dir / (c == 0 ? "door.L.wav" : "door.R.wav"), one);
  }
  write(dir / "door.wav", stereo);
  // Only the left half's path is registered and read, yet the result has to cover both halves.
  audio::add_split_set_path((dir / "door.L.wav").string());
  const auto set = read_ok(dir / "door.L.wav");
  // The registration outlives this call, so it is cleared before the plain stereo file is read and
  // before other tests run.
  audio::clear_split_set_paths_for_testing();
  // The checksum covers the channel count and the interleaved samples, so equality shows that the
  // halves were joined as two channels with left first.
  EXPECT_EQ(set.audio_hash, read_ok(dir / "door.wav").audio_hash);
  EXPECT_EQ(set.dual_mono, kChannelsDiffer);
}

TEST(FileAnalysis, FailuresNameTheirCause) {
  test::TempDir dir;
  test::write_bytes(dir / "junk.wav", test::bytes_of("RIFF\x04\0\0\0WAVEnothing here"));
  test::write_bytes(dir / "junk.mp3", test::bytes_of("not an mp3 at all, only words"));
  // The format chunk describes 16-bit mono at 44,100 Hz, but the data chunk is empty: the file
  // opens and parses, then yields no frames.
  test::write_bytes(dir / "empty.wav", test::riff_wave({{"fmt ", test::fmt_body(1, 1, 44'100, 16)}, {"data", {}}}));
  // rfind with start position 0 can match only at the front, so a result of 0 means the message
  // begins with this prefix; the text after it is left open.
  EXPECT_EQ(failure_of(dir / "missing.ogg").rfind("could not open: ", 0), 0u) << failure_of(dir / "missing.ogg");
  EXPECT_EQ(failure_of(dir / "junk.wav").rfind("could not decode: ", 0), 0u) << failure_of(dir / "junk.wav");
  EXPECT_EQ(failure_of(dir / "junk.mp3").rfind("unrecognized format: ", 0), 0u) << failure_of(dir / "junk.mp3");
  EXPECT_EQ(failure_of(dir / "empty.wav"), "no audio could be decoded");
}

TEST(FileAnalysis, NamesThatAreNotUtf8AreReadLikeAnyOther) {
  // Linux names are bytes: a folder named in Latin-1 holds files like any
  // other, and each format reads through its own codec there too.
  test::TempDir dir;
  // The byte E9 is an accented e in Latin-1, but alone it is not valid UTF-8, so a conversion of
  // this path to UTF-8 text could fail or change it.
  const fs::path folder = dir / "Caf\xe9";
  fs::create_directories(folder);
  const AudioBuffer b = tone(44'100, 2, 1.5);
  for (const char* name : {"a.wav", "a.aiff", "a.flac", "a.wv"}) {
    write(dir / name, b);
    // name + 2 skips "a." and leaves the extension, so "a.flac" is copied under the Latin-1 name
    // with ".flac". The copy is made from a plainly named file, so only the reading has to cope
    // with the odd path.
    fs::copy_file(dir / name, folder / (std::string("\xe9t\xe9.") + (name + 2)));
    const FileAudio plain = read_ok(dir / name);
    const FileAudio latin1 = read_ok(folder / (std::string("\xe9t\xe9.") + (name + 2)));
    EXPECT_EQ(latin1.audio_hash, expected_hash(b)) << name;
    EXPECT_EQ(latin1.fingerprint, plain.fingerprint) << name;
  }
}

TEST(FileAnalysis, CancelDuringTheDecodeFailsTheFile) {
  test::TempDir dir;
  write(dir / "long.flac", tone(44'100, 2, 3.0));
  // The flag is set before the call. A single file then reports AnalysisFailed with the message
  // "cancelled", whereas the batch reports AnalysisCancelled for its files.
  std::atomic<bool> cancel{true};
  auto out = fingerprint_file(dir / "long.flac", cancel);
  ASSERT_TRUE(std::holds_alternative<AnalysisFailed>(out));
  EXPECT_EQ(std::get<AnalysisFailed>(out).message, "cancelled");
}

TEST(FileAnalysis, GeneralDecoderReadsOtherFormats) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  write(dir / "src.wav", tone(44'100, 2, 1.0));
  // The audio stays 16-bit PCM, so the samples are unchanged and the checksums can be compared
  // exactly; a lossy codec would break that. The quotes keep a path with spaces in one piece for
  // the shell.
  ASSERT_EQ(test::run("ffmpeg -loglevel error -i '" + (dir / "src.wav").string() + "' -c:a pcm_s16le '" +
                      (dir / "b.caf").string() + "'"),
            0);
  EXPECT_EQ(read_ok(dir / "b.caf").audio_hash, read_ok(dir / "src.wav").audio_hash);
  std::atomic<bool> cancel{true};
  auto out = fingerprint_file(dir / "b.caf", cancel);
  ASSERT_TRUE(std::holds_alternative<AnalysisFailed>(out));
  EXPECT_EQ(std::get<AnalysisFailed>(out).message, "cancelled");
}

TEST(FileAnalysis, DualMonoCodes) {
  struct Case {
    const char* name;
    audio::DualMonoStats stats;
    std::uint8_t code;
  };
  // The edit runs last, over a baseline with real differences and no flag set, so each case states
  // just the fields that matter to it.
  auto stats = [](auto edit) {
    audio::DualMonoStats s;
    s.channels = 2;
    s.frames = 1000;
    s.bit_identical = false;
    s.max_abs_diff = 0.5;
    s.worst_residual_db = -10.0;
    edit(s);
    return s;
  };
  // Several cases set two signals at once to fix which one wins. No frames beats bit identical,
  // and bit identical beats stopped early. A silent side or a tiny difference beats inverted,
  // stopped early beats a zero difference, and inverted beats a good residual. The residual limit
  // includes -50 dB itself.
  const std::vector<Case> cases = {
      {"no frames", stats([](auto& s) { s.frames = 0; s.bit_identical = true; }), kNoVerdict},
      {"bit identical", stats([](auto& s) { s.bit_identical = true; s.stopped_early = true; }), kDualMono},
      {"one side silent", stats([](auto& s) { s.one_side_silent = true; s.inverted = true; }), kDualMono},
      {"stopped early", stats([](auto& s) { s.stopped_early = true; s.max_abs_diff = 0.0; }), kChannelsDiffer},
      {"tiny difference", stats([](auto& s) { s.max_abs_diff = 0.0001; s.inverted = true; }), kDualMono},
      {"inverted", stats([](auto& s) { s.inverted = true; s.worst_residual_db = -80.0; }), kChannelsDiffer},
      {"residual -50 dB", stats([](auto& s) { s.worst_residual_db = -50.0; }), kDualMono},
      {"residual -49.9 dB", stats([](auto& s) { s.worst_residual_db = -49.9; }), kChannelsDiffer},
  };
  for (const auto& c : cases) EXPECT_EQ(dual_mono_code(&c.stats), c.code) << c.name;
  EXPECT_EQ(dual_mono_code(nullptr), kNoVerdict);
}

TEST(FingerprintBatch, DamagedFileFailsAloneAndCancelStopsTheRest) {
  test::TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    const fs::path p = dir / ("f" + std::to_string(i) + ".wav");
    // The damaged file sits in the middle, so good files both before and after it must survive.
    if (i == 2)
      test::write_bytes(p, test::bytes_of("RIFF junk"));
    else
      write(p, tone(22'050, 1, 0.5, 300.0 + 50 * i));
    files.push_back(p);
  }
  std::mutex m;
  std::vector<FileAudioResult> got;
  // The batch may call this from several threads, so the lock guards the vector.
  auto collect = [&](FileAudioResult&& r) {
    std::lock_guard lock(m);
    got.push_back(std::move(r));
    return true;
  };
  std::atomic<bool> cancel{false};
  fingerprint_batch_task(files, cancel, collect);
  ASSERT_EQ(got.size(), files.size());
  // Results may arrive in any order; sorting by position lets the loop check that each input was
  // reported exactly once.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.position < b.position; });
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].position, i);
    if (i == 2)
      EXPECT_TRUE(std::holds_alternative<AnalysisFailed>(got[i].outcome));
    else
      EXPECT_TRUE(std::holds_alternative<FileAudio>(got[i].outcome)) << i;
  }

  // collect appends, so the first run's results must go before the second run is counted.
  got.clear();
  cancel = true;
  fingerprint_batch_task(files, cancel, collect);
  ASSERT_EQ(got.size(), files.size());
  // Even the damaged file reports AnalysisCancelled here, not a failure, and each input still gets
  // a result.
  for (const auto& r : got) EXPECT_TRUE(std::holds_alternative<AnalysisCancelled>(r.outcome));

  // A receiver that has gone away does not stop the batch.
  std::atomic<int> calls{0};
  cancel = false;
  // The comma expression counts the call and then returns false, which is how a receiver says it
  // is gone. The counter is atomic because calls may overlap.
  fingerprint_batch_task(files, cancel, [&](FileAudioResult&&) { return ++calls, false; });
  EXPECT_EQ(calls.load(), 6);
}

}  // namespace
}  // namespace orvane::analysis
