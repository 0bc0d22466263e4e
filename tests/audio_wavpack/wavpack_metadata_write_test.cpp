// A metadata write into a .wv file packed from a recorder's WAV: the stored
// header and the chunks after the audio come back from wvunpack byte for
// byte apart from the fields the write changed, and the APEv2 items keep
// their names, order and bytes unless their value changed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "audio/codecs/wavpack/wavpack_codec.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio_wavpack/wavpack_test_util.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

// Copies the characters with no closing NUL, which suits chunk bodies and tag values that carry
// their length elsewhere.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A field of `width` bytes: the text, NUL-filled.
void put_field(Bytes& b, std::size_t at, std::size_t width, std::string_view s) {
  // The NULs are not written here: they are there only because the buffer was zeroed beforehand,
  // so a field that already holds text must be cleared first. The buffer must reach at + width,
  // and a longer text is cut so that it cannot run into the next field.
  std::memcpy(b.data() + at, s.data(), std::min(width, s.size()));
}

// The fixed part of a bext body is 602 bytes, and the coding history follows it with no set
// length. Here that makes 602 + 40 = 642 bytes.
Bytes recorder_bext() {
  Bytes b(602, 0);
  put_field(b, 0, 256, "sSPEED=024.000-ND\r\nsTAKE=03\r\n");
  put_field(b, 256, 32, "Sound Devices");
  // The text has 33 characters, so put_field drops the final O and the field is full, with no NUL
  // to end it.
  put_field(b, 288, 32, "SD7_REF_0123456789ABCDEFGHIJKLMNO");  // all 32 bytes
  put_field(b, 320, 10, "2024-05-01");
  put_field(b, 330, 8, "12:34:56");
  // 172800000 samples at 48000 Hz are 3600 seconds, one hour after midnight. The value goes in
  // lowest byte first over offsets 338 to 345.
  const std::uint64_t tr = 172800000;
  for (int i = 0; i < 8; ++i) b[338 + std::size_t(i)] = std::uint8_t(tr >> (8 * i));
  b[346] = 1;  // version
  // The cast wraps, giving the values 92 to 155. They all differ, so a shifted or zeroed block
  // shows up in the comparison.
  for (std::size_t i = 348; i < 348 + 64; ++i) b[i] = std::uint8_t(i);  // UMID
  const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=Recorder\r\n";
  b.insert(b.end(), history.begin(), history.end());
  return b;
}

const char* kIxml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
    "<PROJECT>Harbour</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>D01</TAPE>"
    "<BEXT><BWF_ORIGINATOR>Sound Devices</BWF_ORIGINATOR></BEXT></BWFXML>";

// Chunk id -> body, in order, of a RIFF file.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& f) {
  std::vector<std::pair<std::string, Bytes>> out;
  // The first chunk comes after the 12 bytes of RIFF, the file size and WAVE.
  std::size_t off = 12;
  while (off + 8 <= f.size()) {
    const std::uint32_t size = std::uint32_t(f[off + 4] | f[off + 5] << 8 | f[off + 6] << 16 | f[off + 7] << 24);
    // A size that reaches past the end of the file gives a shortened body instead of a read out of
    // range.
    const std::size_t end = std::min(f.size(), off + 8 + size);
    out.emplace_back(std::string(f.begin() + std::ptrdiff_t(off), f.begin() + std::ptrdiff_t(off + 4)),
                     Bytes(f.begin() + std::ptrdiff_t(off + 8), f.begin() + std::ptrdiff_t(end)));
    // An odd-sized chunk is followed by one pad byte that its size does not count. The data chunk
    // here has 4801 * 3 = 14403 bytes, so the next id starts one byte later than the size alone
    // says.
    off = end + (size & 1);
  }
  return out;
}

std::vector<WavPackTagItem> items_of(const fs::path& wv) {
  WavPackInput in = WavPackInput::open_path(wv.string());
  return read_wavpack_tag_items(in.context());
}

// SetUp builds a WAV with chunks on both sides of the audio, packs it with the wavpack tool, and
// leaves the tests a .wv file to change and the source bytes to compare with. When the tools are
// missing the skip ends SetUp early and the test body does not run.
class WavPackMetadataWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_wavpack_tools()) GTEST_SKIP() << "sox, wavpack and wvunpack are needed";
    // 24-bit mono of an odd frame count: the data chunk has its pad byte.
    Bytes data;
    for (int f = 0; f < 4801; ++f) {
      // The product stays below 4.7 million, so it fits an int, and the result lies between
      // -1000000 and 999999, well inside 24 bits.
      const std::int32_t v = (f * 977) % 2000000 - 1000000;
      for (int k = 0; k < 3; ++k) data.push_back(std::uint8_t(v >> (8 * k)));
    }
    // A smpl body is a 36-byte header followed by 24 bytes for one loop. Offset 28 holds the loop
    // count, and offset 8 of the loop holds its start, here frame 16.
    Bytes smpl(36 + 24, 0);
    smpl[28] = 1;  // one loop
    // The explicit length 4 is needed because the literal contains NULs, at which a plain
    // conversion to string would stop.
    put_field(smpl, 36 + 8, 4, std::string("\x10\x00\x00\x00", 4));
    // An "adtl" list: one "ltxt" region of 64 frames for cue 1.
    Bytes adtl = text("adtlltxt");
    // The size 20 covers the cue id, the length and the purpose, 4 bytes each, plus the 8 zero
    // bytes added below.
    for (std::uint32_t v : {20u, 1u, 64u}) put_le32(adtl, v);
    const Bytes rest = text("rgn ");
    adtl.insert(adtl.end(), rest.begin(), rest.end());
    adtl.resize(adtl.size() + 8, 0);
    source_ = riff_wave({{"fmt ", fmt_body(1, 1, 48000, 24)},
                         {"bext", recorder_bext()},
                         {"data", data},
                         {"iXML", text(kIxml)},
                         {"smpl", smpl},
                         {"LIST", adtl}});
    write_bytes(dir / "take.wav", source_);
    write_bytes(dir / "cover.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3});
    wv_ = dir / "take.wv";
    // The lower-case year shows whether an item's name keeps its stored spelling, and the cover
    // gives the file a binary item besides the text ones.
    ASSERT_EQ(sh(fmt::format("wavpack -q -y -w Title=Rain -w year=1999 -w 'Mood=Dark' "
                             "--write-binary-tag 'Cover Art (Front)=@{}' {} -o {}",
                             quoted(dir / "cover.png"), quoted(dir / "take.wav"), quoted(wv_))),
              0);
  }

  Bytes unpacked(const std::string& name) {
    const fs::path out = dir / name;
    EXPECT_EQ(sh(fmt::format("wvunpack -q -y {} -o {}", quoted(wv_), quoted(out))), 0);
    return read_bytes(out);
  }

  TempDir dir;
  WavPackCodec codec;
  Bytes source_;
  fs::path wv_;
};

TEST_F(WavPackMetadataWrite, AnUnchangedWriteGivesBackEveryByte) {
  const auto items = items_of(wv_);
  codec.write_metadata(wv_.string(), codec.read_metadata(wv_.string()));
  EXPECT_EQ(sh("wvunpack -q -v " + quoted(wv_)), 0);
  // Comparing whole files also covers what chunks_of leaves out: the RIFF size and the pad bytes.
  EXPECT_EQ(unpacked("same.wav"), source_);
  const auto after = items_of(wv_);
  ASSERT_EQ(after.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(after[i].name, items[i].name);
    EXPECT_EQ(after[i].value, items[i].value) << items[i].name;
    EXPECT_EQ(after[i].binary, items[i].binary);
  }
}

TEST_F(WavPackMetadataWrite, ChangedFieldsReplaceOnlyWhatTheyFeed) {
  const auto items = items_of(wv_);
  AudioMetadata md = codec.read_metadata(wv_.string());
  // The description can appear under more than one key, so those present all get the same text and
  // cannot contradict one another at the write.
  for (const char* key : {"DESCRIPTION", "BEXT_BWF_DESCRIPTION", "Description"})
    if (md.get(key)) md.set(key, "Harbour ambience, gulls");
  md.set("TAG_Title", "Storm");
  md.fields.erase("TAG_Mood");
  md.set("TAG_Genre", "Ambience");
  codec.write_metadata(wv_.string(), md);
  EXPECT_EQ(sh("wvunpack -q -v " + quoted(wv_)), 0);

  const auto before = chunks_of(source_);
  const auto after = chunks_of(unpacked("changed.wav"));
  auto ids = [](const auto& list) {
    std::string out;
    for (const auto& c : list) out += c.first + "|";
    return out;
  };
  // This must stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(ids(after), ids(before));
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& [id, body] = before[i];
    ASSERT_EQ(after[i].first, id);
    if (id == "bext") {
      Bytes want = body;
      // The old description has 29 bytes and the new one 23, so without clearing the field the
      // last 6 old bytes would stay in the expected body.
      std::fill(want.begin(), want.begin() + 256, 0);
      put_field(want, 0, 256, "Harbour ambience, gulls");
      EXPECT_EQ(after[i].second, want) << "only the description changes";
    } else if (id == "iXML") {
      // The XML may be written out anew, so the test looks for the kept elements and the new text
      // instead of comparing bytes.
      const std::string xml(after[i].second.begin(), after[i].second.end());
      for (const char* kept : {"<SCENE>12A</SCENE>", "<TAKE>3</TAKE>", "<TAPE>D01</TAPE>", "<PROJECT>Harbour</PROJECT>"})
        EXPECT_NE(xml.find(kept), std::string::npos) << kept;
      EXPECT_NE(xml.find("Harbour ambience, gulls"), std::string::npos);
    } else {
      EXPECT_EQ(after[i].second, body) << id;
    }
  }
  EXPECT_EQ(codec.read_metadata(wv_.string()).get("TimeReference"), "172800000");

  const auto now = items_of(wv_);
  std::map<std::string, Bytes> values;
  std::vector<std::string> names;
  for (const auto& it : now) {
    names.push_back(it.name);
    values[it.name] = it.value;
  }
  // Stored names and order kept; the removed item gone; the new ones after.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Title");
  EXPECT_EQ(names[1], "year");
  // Indexing the map with a missing name gives an empty value, so a lost item fails the
  // comparison. Order is checked through names, because the map sorts its keys.
  EXPECT_EQ(values["Title"], text("Storm"));
  EXPECT_EQ(values["year"], text("1999"));
  EXPECT_FALSE(values.contains("Mood"));
  EXPECT_EQ(values["Genre"], text("Ambience"));
  for (const auto& it : items)
    if (it.binary) EXPECT_EQ(values[it.name], it.value) << it.name << " kept byte for byte";
}

}  // namespace
