// Reading and writing the metadata chunks of WAV files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/container/chunks.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::error_of;
using orvane::test::Bytes;
using orvane::test::bytes_of;
using orvane::test::fmt_body;
using orvane::test::riff_wave;

namespace {


// Builds the 602-byte fixed part of a bext chunk with the description at its start. Keep the text
// within 256 bytes, or it runs into the originator field that follows; nothing here checks the
// length.
Bytes bext_with(const std::string& description) {
  Bytes b(602, 0);
  std::memcpy(b.data(), description.data(), description.size());
  return b;
}

// Lists the ids in file order, so tests can check where a chunk was placed as well as that it
// exists. Ids keep their trailing blank, as in "fmt ".
std::vector<std::string> chunk_ids(const Bytes& file) {
  std::vector<std::string> ids;
  for (const auto& c : parse_chunks(file, false)) ids.emplace_back(c.id.begin(), c.id.end());
  return ids;
}

// GoogleTest builds a new fixture for each test, so every test gets its own directory and file
// names can repeat between tests.
struct WavFiles : ::testing::Test {
  orvane::test::TempDir dir;
  WavCodec wav;
  std::string write(const std::string& name, const Bytes& bytes) {
    auto p = dir / name;
    orvane::test::write_bytes(p, bytes);
    return p.string();
  }
  // Writes a valid stereo file holding just fmt and data, with no metadata of its own. Three
  // frames of 4 bytes give 12 bytes of audio and a file of 56.
  std::string fresh(const std::string& name, std::size_t frames = 3) {
    AudioBuffer b{{std::vector<float>(frames, 0.25f), std::vector<float>(frames, -0.25f)}, 48000,
                  2, SampleFormat::Int16};
    return write(name, wav.encode(&b));
  }
};

}  // namespace

TEST_F(WavFiles, ReadsChunksBeforeAndAfterTheAudio) {
  // A 10-byte tag header with size 16, then one title frame: 10 bytes of frame header and 6 of
  // content, which are the encoding byte and "Wind!".
  Bytes id3{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3,
            'W', 'i', 'n', 'd', '!'};
  // Metadata sits on both sides of the audio, so a reader that stopped at data would miss the
  // title and the picture. Of the two iXML chunks the later one wins.
  auto path = write("a.wav", riff_wave({{"bext", bext_with("Before")},
                                        {"fmt ", fmt_body(3, 2, 96000, 32)},
                                        {"iXML", bytes_of("<USER>\n<SHOW>One</SHOW>\n</USER>\n")},
                                        {"iXML", bytes_of("<USER>\n<SHOW>Two</SHOW>\n</USER>\n")},
                                        {"data", Bytes(16, 0)},
                                        {"id3 ", id3},
                                        {"APIC", bytes_of("\x89PNG...")}}));
  AudioMetadata md = wav.read_metadata(path);
  EXPECT_EQ(md.get("Description"), "Before");
  EXPECT_EQ(md.get("TAG_Show"), "Two");
  EXPECT_EQ(md.get("TAG_Title"), "Wind!");
  EXPECT_EQ(md.format_tag, 3);
  EXPECT_EQ(md.channels, 2);
  EXPECT_EQ(md.sample_rate, 96000u);
  EXPECT_EQ(md.bits_per_sample, 32);
  ASSERT_EQ(md.pictures.size(), 1u);
  // The chunk holds bare image bytes with no type beside them, so the type is taken from the PNG
  // signature at their start.
  EXPECT_EQ(md.pictures[0].mime_type, "image/png");
  // Reading by path and reading from memory must agree on the whole result, not just on the fields
  // checked above.
  EXPECT_EQ(md, wav.read_metadata_from_bytes(orvane::test::read_bytes(path)));
}

TEST_F(WavFiles, SkipsOversizedAndCutChunks) {
  Bytes file = riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", Bytes(4, 0)}});
  Bytes big{'b', 'e', 'x', 't', 0, 0, 0, 0x01};  // 16 MiB + ... claimed, 0 present
  // The size bytes are now 01 00 00 01, low byte first: 16777217, or 16 MiB and one byte. The
  // chunk is passed over without an error and leaves no fields.
  big[4] = 1;
  file.insert(file.end(), big.begin(), big.end());
  auto path = write("big.wav", file);
  AudioMetadata md = wav.read_metadata(path);
  EXPECT_TRUE(md.fields.empty());
  // Eleven bytes end inside the 12-byte RIFF header, so the read itself fails. Twelve bytes fill
  // it, and then the signature is what gets refused.
  EXPECT_EQ(error_of([&] { wav.read_metadata(write("short.wav", Bytes(11, 'R'))); }),
            "failed to fill whole buffer");
  EXPECT_EQ(error_of([&] { wav.read_metadata(write("bad.wav", Bytes(12, 'R'))); }),
            "Not a valid WAV file");
}

TEST_F(WavFiles, WriteAddsBextIxmlAndPicturesAfterTheAudio) {
  auto path = fresh("w.wav");
  // Empty metadata still produces both a bext and an iXML chunk. With no coding history the bext
  // is just its 602-byte fixed part.
  AudioMetadata md;
  wav.write_metadata(path, md);
  Bytes out = orvane::test::read_bytes(path);
  EXPECT_EQ(chunk_ids(out), (std::vector<std::string>{"fmt ", "data", "bext", "iXML"}));
  auto chunks = parse_chunks(out, false);
  EXPECT_EQ(chunks[2].data.size(), 602u);
  EXPECT_EQ(std::string(chunks[3].data.begin(), chunks[3].data.end()),
            wav.metadata_xml(AudioMetadata{}));
  // The RIFF size counts everything after its own 8-byte header, so it has to grow with the chunks
  // added at the end.
  EXPECT_EQ(le32(out.data() + 4), out.size() - 8);
  EXPECT_EQ(out.size() % 2, 0u);

  AudioMetadata rich;
  // Longer than the 256-byte bext field, so that copy is cut while the iXML copy keeps the full
  // 300 characters.
  rich.set("USER_DESCRIPTION", std::string(300, 'd'));
  rich.set("USER_DESIGNER", "Jane");
  rich.set("TimeReference", "+48000");
  // Three bytes is an odd size: the chunk needs a pad byte that its size must not count. The
  // checks below want a size of 3 and the second picture found right after it.
  rich.pictures.push_back({"image/jpeg", "", Bytes{0xFF, 0xD8, 0xFF}});
  rich.pictures.push_back({"image/png", "", bytes_of("\x89PNG")});
  auto path2 = fresh("w2.wav");
  wav.write_metadata(path2, rich);
  Bytes out2 = orvane::test::read_bytes(path2);
  EXPECT_EQ(chunk_ids(out2),
            (std::vector<std::string>{"fmt ", "data", "bext", "iXML", "APIC", "APIC"}));
  auto c2 = parse_chunks(out2, false);
  EXPECT_EQ(c2[4].data.size(), 3u);
  EXPECT_EQ(c2[5].data.size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c2[2].data.data()), 256), std::string(256, 'd'))
      << "the description fills its whole field";
  // The time reference is a 64-bit number at 338, after 320 bytes of text, 10 of date and 8 of
  // time. A leading plus sign is accepted and is gone when the value is read back.
  EXPECT_EQ(le64(c2[2].data.data() + 338), 48000u);

  AudioMetadata back = wav.read_metadata(path2);
  EXPECT_EQ(back.get("Description"), std::string(300, 'd'));  // the iXML holds it whole
  // The designer fills the bext originator too, so one value set comes back under a second name.
  EXPECT_EQ(back.get("TAG_Originator"), "Jane");
  EXPECT_EQ(back.pictures.size(), 2u);
  EXPECT_EQ(back.pictures[0].data, rich.pictures[0].data);
  EXPECT_EQ(back.get("TimeReference"), "48000");
  // Not set in rich: writing adds this field itself.
  EXPECT_EQ(back.get("USER_EMBEDDER"), "Velcodex");
}

TEST_F(WavFiles, TimeReferenceMustBeDecimal) {
  // A sign, a stray letter or a number beyond 64 bits does not stop the write; the bext field is
  // stored as 0 instead. Index 2 is the bext chunk, after fmt and data.
  for (const char* v : {"-5", "12a", "", "99999999999999999999999"}) {
    auto path = fresh("t.wav");
    AudioMetadata md;
    md.set("TimeReference", v);
    wav.write_metadata(path, md);
    Bytes out = orvane::test::read_bytes(path);
    EXPECT_EQ(le64(parse_chunks(out, false)[2].data.data() + 338), 0u) << v;
  }
}

TEST_F(WavFiles, RewriteKeepsTheFilesOwnBextFields) {
  // 602 fixed bytes and 18 of coding history, which fills the rest of the chunk. The originator
  // starts at 256 and its reference at 288.
  Bytes bext(620, 0);
  std::memcpy(bext.data(), "Desc", 4);
  std::memcpy(bext.data() + 256, "Orig", 4);
  std::memcpy(bext.data() + 288, "UNIQUE-REF", 10);
  std::memcpy(bext.data() + 602, "A=PCM,F=48000,W=16", 18);
  auto src = write("src.wav", riff_wave({{"bext", bext},
                                         {"fmt ", fmt_body(1, 1, 48000, 16)},
                                         {"data", Bytes(4, 0)}}));
  AudioMetadata md = wav.read_metadata(src);
  // The target starts without a bext chunk, so whatever is read back from it must have travelled
  // through md.
  auto dst = fresh("dst.wav");
  wav.write_metadata(dst, md);
  AudioMetadata back = wav.read_metadata(dst);
  EXPECT_EQ(back.get("OriginatorReference"), "UNIQUE-REF");
  EXPECT_EQ(back.get("CodingHistory"), "A=PCM,F=48000,W=16");
  EXPECT_EQ(back.get("Description"), "Desc");
}

TEST_F(WavFiles, WriteRefusesDamagedFiles) {
  AudioMetadata md;
  EXPECT_EQ(error_of([&] {
              wav.write_metadata(write("nodata.wav", riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)}})),
                                 md);
            }),
            "No data chunk found in WAV file");
  // Both chunks exist here, but fmt comes after data. The writer requires fmt first and refuses
  // the file.
  EXPECT_EQ(error_of([&] {
              wav.write_metadata(write("late.wav", riff_wave({{"data", Bytes(4, 0)},
                                                              {"fmt ", fmt_body(1, 1, 8000, 16)}})),
                                 md);
            }),
            "No fmt chunk found");
  EXPECT_EQ(error_of([&] { wav.write_metadata(write("x.wav", Bytes(12, 'x')), md); }),
            "Invalid WAV file");
  Bytes cut = riff_wave({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", Bytes(400, 0)}});
  // The data chunk still claims 400 bytes and 300 are left. New chunks placed after such audio
  // would be taken for part of it, so the write is refused and the file must keep its bytes.
  cut.resize(cut.size() - 100);
  auto cut_path = write("cut.wav", cut);
  EXPECT_EQ(error_of([&] { wav.write_metadata(cut_path, md); }),
            "WAV data chunk runs past the end of the file");
  EXPECT_EQ(orvane::test::read_bytes(cut_path), cut);
}

TEST_F(WavFiles, WriteNeedsWritePermission) {
  auto path = fresh("ro.wav");
  Bytes before = orvane::test::read_bytes(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // The directory stays open to everyone, so the mode of the file is the only obstacle, and the
  // unprivileged child below can still reach the path.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto attempt = [&] { return error_of([&] { wav.write_metadata(path, AudioMetadata{}); }); };
  std::string prefix = "No write permission for file '" + path + "': ";
  if (::geteuid() != 0) {
    std::string err = attempt();
    EXPECT_TRUE(err.starts_with(prefix)) << err;
  } else {
    // Root ignores file modes: try as an unprivileged user in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is dropped before the user, because a process that has given up root can no longer
    // change its group. _exit skips destructors and exit handlers, so the child does not remove
    // the directory its parent still uses. Status 3 means privileges could not be dropped, 1 a
    // wrong message.
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(attempt().starts_with(prefix) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(orvane::test::read_bytes(path), before);
}

TEST_F(WavFiles, RefusesFilesBeyondFourGigabytes) {
  auto path = fresh("huge.wav");
  // The limit is 4294967303: the largest 32-bit size, 4294967295, and the 8 header bytes it does
  // not count. The header still describes the small original audio, so only the file length can
  // cause the refusal.
  std::filesystem::resize_file(path, kMaxPlainWavLength + 2);  // sparse
  std::string expected =
      "WAV file is larger than 4 GiB (4294967305 bytes): its 32-bit sizes cannot describe it";
  // The four calls that take a path share one limit and one message.
  EXPECT_EQ(error_of([&] { wav.read_metadata(path); }), expected);
  EXPECT_EQ(error_of([&] { wav.info(path); }), expected);
  EXPECT_EQ(error_of([&] { wav.decode_file(path); }), expected);
  EXPECT_EQ(error_of([&] { wav.write_metadata(path, AudioMetadata{}); }), expected);
}
