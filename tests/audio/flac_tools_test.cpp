// FLAC against the reference tools: files made by sox and flac decode to the
// samples `flac -d` writes; our encodes pass `flac -t` and list the expected
// blocks in `metaflac --list`; tags and pictures set by metaflac are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/safe_write.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::Bytes;
using orvane::test::run;

namespace {

// Each test runs in its own temporary folder. The checks lean on exit codes and on what the
// reference tools print or decode. A missing tool skips the test in SetUp, before its body runs,
// so a machine without sox, flac or metaflac reports skips and not failures.
struct FlacTools : ::testing::Test {
  orvane::test::TempDir dir;
  FlacCodec flac;
  void SetUp() override {
    for (const char* t : {"sox", "flac", "metaflac"})
      if (!orvane::test::have_tool(t)) GTEST_SKIP() << t << " is not installed";
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  // The assertion leaves just this helper when a command fails. The calling test goes on to its
  // next line, so later failures in the same test may only be the result of the first.
  void sh(const std::string& cmd) { ASSERT_EQ(run(cmd), 0) << cmd; }
  // Standard error goes into the same text as standard output, so the exact comparisons made on
  // this result also fail on a stray warning. The text keeps its closing newline, and the next
  // call overwrites the output file.
  std::string output_of(const std::string& cmd) {
    std::string out = path("cmd-out.txt");
    EXPECT_EQ(run(cmd + " > '" + out + "' 2>&1"), 0) << cmd;
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // `flac -d` to AIFF (its raw output takes whole bytes only), read back as
  // integers, interleaved.
  std::vector<std::int64_t> reference_samples(const std::string& file, unsigned bits) {
    // For a file made by aiff_flac this is the path of its source AIFF, which -f replaces. That
    // does no harm because the FLAC file has already been encoded from it.
    const std::string aiff = file + ".aiff";
    EXPECT_EQ(run(fmt::format("flac -s -d -f --force-aiff-format '{}' -o '{}'", file, aiff)), 0);
    const Bytes b = orvane::test::read_bytes(aiff);
    const std::string text(b.begin(), b.end());
    const std::size_t ssnd = text.find("SSND");
    EXPECT_NE(ssnd, std::string::npos);
    // EXPECT_NE records the failure but does not stop, and a function that returns a value cannot
    // use ASSERT. Without this return the indexing below would start from npos.
    if (ssnd == std::string::npos) return {};
    // The chunk size is big-endian and counts the eight bytes of offset and block size that come
    // before the samples. The samples therefore start at ssnd + 16 and end at ssnd + 8 + size,
    // which also keeps a pad byte after the chunk out of the result.
    const std::size_t size = (std::size_t(b[ssnd + 4]) << 24) | (std::size_t(b[ssnd + 5]) << 16) |
                             (std::size_t(b[ssnd + 6]) << 8) | b[ssnd + 7];
    const std::size_t w = (bits + 7) / 8;
    std::vector<std::int64_t> out;
    for (std::size_t i = ssnd + 16; i + w <= ssnd + 8 + size && i + w <= b.size(); i += w) {
      std::uint64_t v = 0;
      for (std::size_t k = 0; k < w; ++k) v = (v << 8) | b[i + k];
      // AIFF stores a sample at the top of its bytes, with zero bits below. Shifting the value to
      // the top of 64 bits and back down drops those bits and extends the sign. For 12 bits, the
      // bytes 7F F0 give 0x7FF0, shifted left by 48 and right by 52 to 2047; 80 00 gives -2048.
      out.push_back(std::int64_t(v << (64 - 8 * w)) >> (64 - bits));
    }
    return out;
  }
  // A FLAC file of `bits` bits made by flac from an AIFF of noise we write
  // (the flac tool takes raw input of whole bytes only; AIFF keeps any width).
  std::string aiff_flac(const std::string& name, unsigned bits, unsigned channels,
                        std::size_t frames) {
    // The seed depends on the format alone, so a failing case produces the same noise on the next
    // run.
    std::mt19937 rng(bits * 31 + channels);
    const std::size_t w = (bits + 7) / 8;
    const std::int64_t lo = -(std::int64_t(1) << (bits - 1)),
                       hi = (std::int64_t(1) << (bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> d(lo / 2, hi / 2);
    // The SSND body opens with two four-byte fields, offset and block size, both zero here.
    // reference_samples skips the same eight bytes.
    Bytes ssnd(8, 0);
    for (std::size_t i = 0; i < frames * channels; ++i) {
      // The first frame holds the extremes, the highest value in even channels and the lowest in
      // odd ones. The noise after it stays within half of full scale and would not reach them. For
      // 20-bit stereo the first frame is 524287, -524288.
      const std::int64_t v = i < channels ? (i % 2 ? lo : hi) : d(rng);
      // Moves the sample to the top of its whole bytes, the reverse of the shift in
      // reference_samples: 2047 at 12 bits becomes 2047 << 4, or 0x7FF0. The cast to unsigned
      // comes first so that a negative value keeps its two's complement bits. Widths of whole
      // bytes shift by zero.
      const std::uint64_t stored = std::uint64_t(v) << (8 * w - bits);
      for (std::size_t k = 0; k < w; ++k) ssnd.push_back(std::uint8_t(stored >> (8 * (w - 1 - k))));
    }
    Bytes comm = {0, std::uint8_t(channels)};
    for (int k = 3; k >= 0; --k) comm.push_back(std::uint8_t(frames >> (8 * k)));
    comm.push_back(0);
    comm.push_back(std::uint8_t(bits));
    auto rate = write_aiff_rate(48000);
    comm.insert(comm.end(), rate.begin(), rate.end());
    Bytes body = {'A', 'I', 'F', 'F'};
    // The range id to id + 4 copies the four letters without the terminating zero. The chunk size
    // is written before padding, because AIFF aligns chunks to even offsets but does not count the
    // pad byte.
    for (auto [id, chunk] : {std::pair{"COMM", &comm}, {"SSND", &ssnd}}) {
      body.insert(body.end(), id, id + 4);
      for (int k = 3; k >= 0; --k) body.push_back(std::uint8_t(chunk->size() >> (8 * k)));
      body.insert(body.end(), chunk->begin(), chunk->end());
      if (chunk->size() % 2) body.push_back(0);
    }
    Bytes file = {'F', 'O', 'R', 'M'};
    for (int k = 3; k >= 0; --k) file.push_back(std::uint8_t(body.size() >> (8 * k)));
    file.insert(file.end(), body.begin(), body.end());
    orvane::test::write_bytes(dir / (name + ".aiff"), file);
    const std::string out = path(name);
    EXPECT_EQ(run(fmt::format("flac -s -f --lax '{}' -o '{}'", path(name + ".aiff"), out)), 0);
    return out;
  }
};

// Compares without a tolerance. The reference is interleaved and our buffer has one vector for
// each channel, so with two channels reference sample 5 is channel 1, frame 2. The scale is a
// power of two, 1/32768 at 16 bits, so multiplying by it adds no rounding. If our buffer has no
// channels while the reference has samples, the size check fails before the modulo by zero is
// reached.
void expect_equal_samples(const AudioBuffer& ours, const std::vector<std::int64_t>& ref,
                          unsigned bits) {
  const std::size_t c = ours.samples.size();
  ASSERT_EQ(ours.frames() * c, ref.size());
  const float scale = 1.0f / float(std::uint64_t(1) << (bits - 1));
  for (std::size_t i = 0; i < ref.size(); ++i)
    ASSERT_EQ(ours.samples[i % c][i / c], float(ref[i]) * scale) << "sample " << i;
}

// Widths of whole bytes come from sox, the others from aiff_flac. The buffer takes the next wider
// sample format, so 12 bits give Int16, 20 give Int24 and 28 give Int32, while info still reports
// the true width. The samples are scaled by that true width and not by the width of the format.
TEST_F(FlacTools, DecodeEqualsFlacD) {
  struct Case {
    unsigned bits, channels;
    SampleFormat format;
    bool from_sox;
  };
  for (const Case& k :
       {Case{8, 1, SampleFormat::Int8, true}, Case{16, 2, SampleFormat::Int16, true},
        Case{24, 2, SampleFormat::Int24, true}, Case{32, 1, SampleFormat::Int32, true},
        Case{12, 2, SampleFormat::Int16, false}, Case{20, 2, SampleFormat::Int24, false},
        Case{28, 1, SampleFormat::Int32, false}}) {
    SCOPED_TRACE(fmt::format("{} bits, {} channels", k.bits, k.channels));
    std::string file;
    if (k.from_sox) {
      const std::string wav = path(fmt::format("s{}.wav", k.bits));
      sh(fmt::format("sox -V1 -n -r 44100 -c {} -b {} '{}' synth 1.3 noise gain -3", k.channels,
                     k.bits, wav));
      file = path(fmt::format("s{}.flac", k.bits));
      sh(fmt::format("flac -s -f --lax '{}' -o '{}'", wav, file));
    } else {
      file = aiff_flac(fmt::format("r{}-{}.flac", k.bits, k.channels), k.bits, k.channels, 30000);
    }
    AudioBuffer ours = flac.decode_file(file);
    EXPECT_EQ(ours.sample_format, k.format);
    EXPECT_EQ(ours.channels, k.channels);
    EXPECT_EQ(flac.info(file).bits_per_sample, k.bits);
    expect_equal_samples(ours, reference_samples(file, k.bits), k.bits);
  }
}

// Long streams are decoded in slices by decoders that seek to them: small
// slices here, so most slices start inside a frame.
TEST_F(FlacTools, SlicedDecodeEqualsFlacD) {
  struct Case {
    unsigned bits, channels;
    std::string options;
  };
  // With 8192-sample blocks at 48000 Hz a stream is outside the FLAC streamable subset, and flac
  // refuses to write it unless --lax is given.
  for (const Case& k : {Case{16, 2, "-b 4096"}, Case{24, 2, "-b 1152 -8"}, Case{8, 1, ""},
                        Case{24, 6, "--lax -b 8192"}}) {
    SCOPED_TRACE(fmt::format("{} bits, {} channels, {}", k.bits, k.channels, k.options));
    const std::string wav = path("long.wav"), file = path("long.flac");
    sh(fmt::format("sox -V1 -n -r 48000 -c {} -b {} '{}' synth 3.1 pinknoise gain -6", k.channels,
                   k.bits, wav));
    sh(fmt::format("flac -s -f {} '{}' -o '{}'", k.options, wav, file));
    const Bytes bytes = orvane::test::read_bytes(file);
    // 5000 is not a multiple of the 4096, 1152 or 8192 block sizes set above. Raising it towards
    // the length of the stream, about 148800 frames, would leave few slices or one, and the
    // seeking would no longer be tested.
    const AudioBuffer ours = decode_flac(bytes, 5000);
    EXPECT_EQ(ours.channels, k.channels);
    expect_equal_samples(ours, reference_samples(file, k.bits), k.bits);
  }
}

// A 20-bit file decodes to an Int24 buffer, and the encoder takes its width from that format. Each
// sample gains four zero bits at the bottom, which is a factor of 16: the first one, 524287,
// becomes 8388592.
TEST_F(FlacTools, TwentyBitFilesReencodeAtTwentyFourBits) {
  const std::string src = aiff_flac("r20.flac", 20, 2, 20000);
  AudioBuffer b = flac.decode_file(src);
  const std::string out = path("re.flac");
  flac.encode_to_file(&b, out);
  sh(fmt::format("flac -s -t '{}'", out));
  EXPECT_EQ(output_of(fmt::format("metaflac --show-bps '{}'", out)), "24\n");
  auto before = reference_samples(src, 20);
  auto after = reference_samples(out, 24);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], before[i] * 16) << i;
}

TEST_F(FlacTools, OurEncodesPassFlacTestAndListTheirBlocks) {
  for (auto [bits, format] : {std::pair{16, SampleFormat::Int16},
                              {24, SampleFormat::Int24},
                              {32, SampleFormat::Float32}}) {
    SCOPED_TRACE(bits);
    const std::string wav = path("in.wav");
    // The 32-bit case starts from a 24-bit source, because its purpose is the Float32 label set
    // below and not the width of the input.
    sh(fmt::format("sox -V1 -n -r 48000 -c 2 -b {} '{}' synth 2.5 sine 300 sine 450 gain -2",
                   bits == 32 ? 24 : bits, wav));
    const std::string src = path("in.flac");
    sh(fmt::format("flac -s -f --lax '{}' -o '{}'", wav, src));
    AudioBuffer b = flac.decode_file(src);
    // The label decides the width that is written. Float32 comes out as 32 bits per sample in
    // STREAMINFO, and its samples are not compared further down.
    b.sample_format = format;
    const std::string out = path(fmt::format("ours{}.flac", bits));
    flac.encode_to_file(&b, out);
    sh(fmt::format("flac -s -t '{}'", out));
    std::string list = output_of(fmt::format("metaflac --list '{}'", out));
    // A fresh encode has STREAMINFO as its one block, flagged as last. Tags, pictures and padding
    // appear after write_metadata.
    EXPECT_NE(list.find("type: 0 (STREAMINFO)\n  is last: true"), std::string::npos) << list;
    // STREAMINFO leaves the last block out of its minimum. The 120000 frames here make 14 blocks
    // of 8192 and a final one of 5312, and the minimum still reads 8192.
    EXPECT_NE(list.find("minimum blocksize: 8192 samples"), std::string::npos) << list;
    EXPECT_NE(list.find(fmt::format("bits-per-sample: {}", bits)), std::string::npos) << list;
    EXPECT_EQ(list.find("METADATA block #1"), std::string::npos) << list;
    if (format != SampleFormat::Float32)
      expect_equal_samples(b, reference_samples(out, bits), bits);

    AudioMetadata md;
    md.fields["TAG_Title"] = "Door creak";
    md.fields["TAG_USER_CATEGORY"] = "DOORS";
    md.pictures.push_back({"image/jpeg", "front", Bytes(500, 0xAB)});
    // The tags go into the finished file. The flac -t that follows decodes it again and checks the
    // MD5 signature, so frames damaged while the blocks were inserted would show there.
    flac.write_metadata(out, md);
    sh(fmt::format("flac -s -t '{}'", out));
    list = output_of(fmt::format("metaflac --list '{}'", out));
    // The strings are searched for separately, so the order of the blocks is left open except that
    // the padding must be last. The comment indices do fix the order of the two tags.
    for (const char* s :
         {"type: 4 (VORBIS_COMMENT)", "vendor string: Velcodex", "comment[0]: TITLE=Door creak",
          "comment[1]: USER_CATEGORY=DOORS", "type: 6 (PICTURE)", "MIME type: image/jpeg",
          "description: front", "type: 2 (APPLICATION)", "application ID: 69584d4c",
          "type: 1 (PADDING)\n  is last: true\n  length: 1024"})
      EXPECT_NE(list.find(s), std::string::npos) << s << "\n" << list;
    EXPECT_EQ(output_of(fmt::format("metaflac --show-tag=TITLE '{}'", out)), "TITLE=Door creak\n");
  }
}

// Every frame is coded alone, so a stream encoded in runs on several threads
// and renumbered is byte for byte what the flac tool makes with the same
// settings, STREAMINFO (sizes, totals, MD5 signature) included.
TEST_F(FlacTools, EncodeMatchesTheFlacToolAtTheSameSettings) {
  // 5.3 seconds give 31 full blocks and a short one of 448 frames, while 0.1 seconds give a single
  // block of 4800. The three-channel case covers a layout that has no mid/side coding.
  for (auto [channels, bits, seconds] : {std::tuple{2, 24, "5.3"}, {1, 16, "0.1"}, {3, 16, "1"}}) {
    SCOPED_TRACE(fmt::format("{} channels, {} bits", channels, bits));
    const std::string wav = path("in.wav");
    sh(fmt::format(
        "sox -V1 -n -r 48000 -c {} -b {} '{}' synth {} pinknoise synth {} sine amod 0.3 gain -8",
        channels, bits, wav, seconds, seconds));
    const std::string ref = path("ref.flac");
    // These options have to mirror the settings of our encoder: block size, predictor order,
    // coefficient precision, window, partition orders and stereo mode. A change on one side needs
    // the same change on the other, or the bytes differ.
    sh(
        fmt::format("flac -s -f --lax -b 8192 -l 10 -q 15 -A 'tukey(0.4)' -r 0,6 -m --no-padding "
                    "--no-seektable --no-preserve-modtime --channel-map=none -o '{}' '{}' 2>/dev/null",
                    ref, wav));
    // The input is decoded from the reference file itself, so both encoders work on the same
    // samples.
    AudioBuffer b = flac.decode_file(ref);
    const Bytes ours = flac.encode(&b);
    const Bytes theirs = orvane::test::read_bytes(ref);
    // Walks the metadata blocks to the first frame. The top bit of a block's first byte marks the
    // last block, and the next three bytes hold its length. With STREAMINFO alone, p goes from 4
    // to 4 + 4 + 34 = 42. A truncated file makes at() throw instead of reading past the end.
    auto audio_of = [](const Bytes& f) {
      std::size_t p = 4;
      for (;;) {
        const bool last = f.at(p) & 0x80;
        p += 4 + ((std::size_t(f.at(p + 1)) << 16) | (std::size_t(f.at(p + 2)) << 8) | f.at(p + 3));
        if (last) return Bytes(f.begin() + std::ptrdiff_t(p), f.end());
      }
    };
    EXPECT_TRUE(audio_of(ours) == audio_of(theirs));
    // Bytes 8 to 41 are the 34-byte STREAMINFO body. The block header before it is left out
    // because its last-block flag depends on which blocks follow.
    EXPECT_TRUE(Bytes(ours.begin() + 8, ours.begin() + 42) ==
                Bytes(theirs.begin() + 8, theirs.begin() + 42));
  }
}

// The way the conversions rewrite a file: opened with its metadata, written
// back through a temporary file; the result is a valid FLAC with the tags.
TEST_F(FlacTools, OpenedFileIsWrittenBackWithItsTags) {
  const std::string wav = path("in.wav");
  sh(fmt::format("sox -V1 -n -r 96000 -c 2 -b 24 '{}' synth 1 pinknoise gain -6", wav));
  const std::string file = path("door.flac");
  sh(fmt::format("flac -s -f '{}' -o '{}'", wav, file));
  sh(fmt::format("metaflac --set-tag=TITLE=Door --set-tag=ORGANIZATION=Orvane '{}'", file));
  AudioFile opened = open_with_metadata(file);
  write_audio_file(opened, file);
  sh(fmt::format("flac -s -t '{}'", file));
  // One query each: metaflac does not promise the order of several show options.
  EXPECT_EQ(output_of(fmt::format("metaflac --show-vendor-tag '{}'", file)), "Velcodex\n");
  // This pins the order of the two tags as well as their values, since the output is compared as
  // one text.
  EXPECT_EQ(output_of(fmt::format("metaflac --show-tag=TITLE --show-tag=ORGANIZATION '{}'", file)),
            "TITLE=Door\nORGANIZATION=Orvane\n");
  EXPECT_EQ(flac.decode_file(file).samples, opened.buffer->samples);
  // Looks for a temporary file left in the folder after the write.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("velcodex"), std::string::npos) << e.path();
}

TEST_F(FlacTools, TagsAndPicturesSetByMetaflacAreRead) {
  const std::string wav = path("in.wav");
  sh(fmt::format("sox -V1 -n -r 44100 -c 1 -b 16 '{}' synth 0.5 sine 300", wav));
  const std::string file = path("tagged.flac");
  sh(fmt::format("flac -s -f '{}' -o '{}'", wav, file));
  Bytes pic(700);
  // The values wrap at 256, so index 37 gives 259, stored as 3. The bytes are no real image; the
  // import option below states the MIME type and dimensions, so metaflac need not find them in the
  // data.
  for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = std::uint8_t(i * 7);
  orvane::test::write_bytes(dir / "pic.png", pic);
  sh(
      fmt::format("metaflac --set-tag=TITLE=Door --set-tag=tracknumber=7 --set-tag=Mood=calm "
                  "--set-tag=TITLE=Second --set-tag='DESCRIPTION=  Creak  ' "
                  "--import-picture-from='3|image/png|cover|1x1x24|{}' '{}'",
                  path("pic.png"), file));
  // Of two TITLE tags the first is kept. Tag names match whatever their case, a name without a
  // mapping of its own, such as Mood, stays readable under TAG_, and spaces around a value are
  // trimmed.
  AudioMetadata md = flac.read_metadata(file);
  EXPECT_EQ(md.get("TAG_Title"), "Door");
  EXPECT_EQ(md.get("TAG_Track"), "7");
  EXPECT_EQ(md.get("TAG_Mood"), "calm");
  EXPECT_EQ(md.get("TAG_Description"), "Creak");
  ASSERT_EQ(md.pictures.size(), 1u);
  EXPECT_EQ(md.pictures[0], (Picture{"image/png", "cover", pic, 3}));
  EXPECT_EQ(flac.read_metadata_from_bytes(orvane::test::read_bytes(file)), md);
  EXPECT_EQ(flac.info(file).description, "Creak");
  // 22050 frames at 44100 Hz are half a second, shown as minutes, seconds and milliseconds.
  EXPECT_EQ(flac.info(file).duration, "00:00.500");
}

}  // namespace
