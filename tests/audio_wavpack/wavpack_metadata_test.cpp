// WavPack metadata from files made by the reference tools (APEv2 text and
// binary items written by `wavpack -w`, headers of WAV files with LIST INFO,
// bext and iXML before or after the audio) and from every header shape
// earlier versions of this program stored.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wavpack/wavpack_codec.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "audio/metadata/metadata_xml.h"
#include "audio_wavpack/wavpack_test_util.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

class WavPackMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_wavpack_tools()) GTEST_SKIP() << "sox, wavpack and wvunpack are needed";
  }
  TempDir dir;
  WavPackCodec codec;
};

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(WavPackMetadata, ReadsTextAndBinaryItemsWrittenByTheReferenceTool) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  write_bytes(dir / "cover.png", png);
  write_bytes(dir / "notes.txt", text_bytes("take two"));
  const fs::path wv = make_wavpack(
      dir.path(), "16", 2, 0.2,
      fmt::format("-w 'Title=Door slam' -w 'year=1999' -w 'Mood=Dark' -w 'Comment=Heavy oak' "
                  "-w 'ORGANIZATION=Foley Co' -w 'Artist=A' -w 'Empty= ' "
                  "--write-binary-tag 'Cover Art (Front)=@{}' "
                  "--write-binary-tag 'Notes=@{}'",
                  (dir / "cover.png").string(), (dir / "notes.txt").string()));
  for (const AudioMetadata& md :
       {codec.read_metadata(wv.string()), codec.read_metadata_from_bytes(read_bytes(wv))}) {
    EXPECT_EQ(md.get("TAG_Title"), "Door slam");
    EXPECT_EQ(md.get("TAG_Year"), "1999");
    EXPECT_EQ(md.get("TAG_Mood"), "Dark");
    EXPECT_EQ(md.get("TAG_Comment"), "Heavy oak");
    EXPECT_EQ(md.get("TAG_Publisher"), "Foley Co");
    EXPECT_FALSE(md.get("TAG_Empty"));
    ASSERT_EQ(md.pictures.size(), 1u);
    EXPECT_EQ(md.pictures[0].data, png);  // the tool's "cover.png\0" prefix dropped
    EXPECT_EQ(md.pictures[0].mime_type, "image/png");
    EXPECT_EQ(md.pictures[0].description, "Cover Art");
    // A binary item that is text but the tool's file name in front of it.
    EXPECT_EQ(md.channels, 2);
    EXPECT_EQ(md.sample_rate, 48000u);
    EXPECT_EQ(md.bits_per_sample, 16);
    EXPECT_EQ(md.format_tag, 0xFFFF);
  }
  EXPECT_EQ(codec.info(wv.string()).description, "Heavy oak");
}

TEST_F(WavPackMetadata, ReadsTheHeaderAndTrailerOfTheSourceWav) {
  // Our WAV writer puts bext and iXML after the audio: wavpack keeps them as
  // the trailing part of the stored header.
  AudioBuffer buf;
  buf.sample_rate = 48000;
  buf.channels = 1;
  buf.sample_format = SampleFormat::Int16;
  buf.samples.assign(1, std::vector<float>(4800, 0.25f));
  WavCodec wav;
  const fs::path source = dir / "source.wav";
  wav.encode_to_file(&buf, source.string());
  AudioMetadata md;
  md.set("BEXT_BWF_DESCRIPTION", "Creaking hinge");
  md.set("USER_CATEGORY", "DOORS");
  wav.write_metadata(source.string(), md);
  const fs::path wv = dir / "source.wv";
  ASSERT_EQ(sh(fmt::format("wavpack -q -y {} -o {}", quoted(source), quoted(wv))), 0);
  const AudioMetadata back = codec.read_metadata(wv.string());
  EXPECT_EQ(back.get("BEXT_BWF_DESCRIPTION"), "Creaking hinge");
  EXPECT_EQ(back.get("USER_CATEGORY"), "DOORS");
  EXPECT_EQ(codec.info(wv.string()).description, "Creaking hinge");

  // LIST INFO before the audio, as ffmpeg writes it.
  if (sh("command -v ffmpeg") != 0) return;
  const fs::path tagged = dir / "tagged.wav";
  ASSERT_EQ(sh(fmt::format("ffmpeg -nostdin -v error -i {} -metadata title='Door slam' -y {}",
                           quoted(source), quoted(tagged))),
            0);
  ASSERT_EQ(sh(fmt::format("wavpack -q -y {} -o {}", quoted(tagged), quoted(dir / "t.wv"))), 0);
  EXPECT_EQ(codec.read_metadata((dir / "t.wv").string()).get("INFO_INAM"), "Door slam");
}

// The header shapes earlier versions stored: metadata chunks without fmt or
// data, an AIFF FORM holding iXML, and a bare XML document.
TEST_F(WavPackMetadata, ReadsEveryOlderHeaderShape) {
  AudioMetadata md;
  md.set("USER_CATEGORY", "DOORS");
  const std::string xml = metadata_xml_document("WAVPACK", md);
  Bytes ixml_chunk = text_bytes("iXML");
  auto le = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto be = [](Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
  };

  // RIFF with bext, iXML and LIST INFO only; sizes as total - 4.
  Bytes riff = text_bytes("RIFF");
  le(riff, 0);
  riff.insert(riff.end(), {'W', 'A', 'V', 'E'});
  Bytes bext(602, 0);
  std::memcpy(bext.data(), "Old desc", 8);
  riff.insert(riff.end(), {'b', 'e', 'x', 't'});
  le(riff, 602);
  riff.insert(riff.end(), bext.begin(), bext.end());
  riff.insert(riff.end(), {'i', 'X', 'M', 'L'});
  le(riff, std::uint32_t(xml.size()));
  riff.insert(riff.end(), xml.begin(), xml.end());
  if (xml.size() & 1) riff.push_back(0);
  Bytes info = text_bytes("INFOINAM");
  le(info, 12);
  const std::string slam = std::string("Door slam\0\0\0", 12);
  info.insert(info.end(), slam.begin(), slam.end());
  riff.insert(riff.end(), {'L', 'I', 'S', 'T'});
  le(riff, std::uint32_t(info.size()));
  riff.insert(riff.end(), info.begin(), info.end());
  const std::uint32_t riff_size = std::uint32_t(riff.size() - 4);
  for (int i = 0; i < 4; ++i) riff[4 + std::size_t(i)] = std::uint8_t(riff_size >> (8 * i));

  Bytes form = text_bytes("FORM");
  be(form, 0);
  form.insert(form.end(), {'A', 'I', 'F', 'F', 'i', 'X', 'M', 'L'});
  be(form, std::uint32_t(xml.size()));
  form.insert(form.end(), xml.begin(), xml.end());
  if (xml.size() & 1) form.push_back(0);

  struct Shape {
    const char* name;
    Bytes wrapper;
  };
  for (const Shape& s : {Shape{"riff", riff}, Shape{"form", form}, Shape{"text", text_bytes(xml)}}) {
    SCOPED_TRACE(s.name);
    const Bytes wv = raw_wavpack(1, 1000, 1000, s.wrapper);
    const AudioMetadata back = codec.read_metadata_from_bytes(wv);
    if (std::string_view(s.name) == "text") {
      // A bare document whose root is not BWFXML adds nothing.
      EXPECT_FALSE(back.get("USER_CATEGORY"));
    } else {
      EXPECT_EQ(back.get("USER_CATEGORY"), "DOORS");
    }
    if (std::string_view(s.name) == "riff") {
      EXPECT_EQ(back.get("INFO_INAM"), "Door slam");
      EXPECT_EQ(back.get("BEXT_BWF_DESCRIPTION"), "Old desc");
    }
    EXPECT_EQ(codec.decode(wv).frames(), 1000u);
  }

  // Embedded BWFXML inside any other bytes is found.
  AudioMetadata generic;
  parse_wrapper_metadata(text_bytes("junk<BWFXML>\n<USER>\n<CATEGORY>WIND</CATEGORY>\n</USER>\n</BWFXML>"),
                         generic);
  EXPECT_EQ(generic.get("USER_CATEGORY"), "WIND");
}

TEST(WavPackTagNames, MapBothWays) {
  EXPECT_EQ(tag_key_for_item("year"), "TAG_Year");
  EXPECT_EQ(tag_key_for_item("Date"), "TAG_Year");
  EXPECT_EQ(tag_key_for_item("TRACKNUMBER"), "TAG_Track");
  EXPECT_EQ(tag_key_for_item("Mood"), "TAG_Mood");
  EXPECT_EQ(item_name_for_tag_key("TAG_Year"), "Date");
  EXPECT_EQ(item_name_for_tag_key("TAG_Publisher"), "Organization");
  EXPECT_EQ(item_name_for_tag_key("TAG_Mood"), "Mood");
  EXPECT_EQ(item_name_for_tag_key("TAG_"), "");
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 1, 2, 3, 4};
  Bytes prefixed = text_bytes("front.jpg");
  prefixed.push_back(0);
  prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
  EXPECT_EQ(Bytes(picture_image(prefixed).begin(), picture_image(prefixed).end()), jpeg);
  EXPECT_EQ(Bytes(picture_image(jpeg).begin(), picture_image(jpeg).end()), jpeg);
  EXPECT_EQ(sniff_picture_mime(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}), "image/gif");
  EXPECT_EQ(sniff_picture_mime(Bytes{0, 0, 1, 0, 1, 1, 1, 1}), "image/x-icon");
  EXPECT_EQ(sniff_picture_mime(Bytes{0xFF, 0xD8, 0xFF}), "application/octet-stream");
}

}  // namespace
