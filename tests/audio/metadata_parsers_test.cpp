// The bext, iXML and ID3 parsers and the metadata XML document.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/metadata/metadata_parsers.h"
#include "audio/metadata/metadata_xml.h"
#include "support/audio_fixtures.h"

using namespace orvane::audio;
using orvane::test::Bytes;

namespace {

// Builds a bext block with text at the fixed offsets of the format, where the zero fill ends each
// string. The time reference at 338 is little-endian: 0x80 + 0xBB * 256 = 48000. The size must be
// at least 340, since these writes are not checked against it. Coding history starts at 602 and is
// cut to the room left, so a size of 603 holds just "A".
Bytes bext_block(std::size_t size) {
  Bytes b(size, 0);
  std::memcpy(b.data(), "Door slam", 9);
  std::memcpy(b.data() + 256, "Jane", 4);
  std::memcpy(b.data() + 288, "REF123", 6);
  std::memcpy(b.data() + 320, "2024-01-02", 10);
  std::memcpy(b.data() + 330, "10:11:12", 8);
  b[338] = 0x80;
  b[339] = 0xBB;  // 48000
  if (size > 602) std::memcpy(b.data() + 602, "A=PCM", std::min<std::size_t>(5, size - 602));
  return b;
}

}  // namespace

TEST(BextParser, ReadsFieldsByBlockSize) {
  AudioMetadata small;
  // One byte short of the 602-byte fixed part, the block is rejected whole, even though the text
  // fields would fit.
  parse_bext(small, bext_block(601));
  EXPECT_TRUE(small.fields.empty());

  AudioMetadata exact;
  parse_bext(exact, bext_block(602));
  EXPECT_EQ(exact.get("USER_DESCRIPTION"), "Door slam");
  // The originator can be read both as the originator and as the designer.
  EXPECT_EQ(exact.get("TAG_Originator"), "Jane");
  EXPECT_EQ(exact.get("USER_DESIGNER"), "Jane");
  EXPECT_EQ(exact.get("OriginatorReference"), "REF123");
  EXPECT_EQ(exact.get("OriginationDate"), "2024-01-02");
  EXPECT_EQ(exact.get("OriginationTime"), "10:11:12");
  EXPECT_EQ(exact.get("TimeReference"), "48000");
  EXPECT_FALSE(exact.get("CodingHistory"));

  AudioMetadata longer;
  parse_bext(longer, bext_block(603));
  EXPECT_EQ(longer.get("CodingHistory"), "A");

  AudioMetadata blank;
  // Blank text leaves no field behind, but a time reference of zero is still stored as "0".
  parse_bext(blank, Bytes(602, 0));
  EXPECT_FALSE(blank.get("Description"));
  EXPECT_EQ(blank.get("TimeReference"), "0");
}

TEST(IxmlParser, ReadsSectionsLineByLine) {
  AudioMetadata md;
  parse_ixml(md,
             "<?xml version=\"1.0\"?>\n<BWFXML>\n<SPEED>\n<NOTE>ignored</NOTE>\n</SPEED>\n"
             "<USER>\r\n  <SHOW>A &amp; B</SHOW>\r\n# comment\n<FXNAME> Boom </FXNAME>\n</USER>\n"
             "<ASWG>\n<micType>MKH416</micType>\n</ASWG>\n"
             "<STEINBERG>\n<ATTR_LIST>\n<ATTR>\n<TYPE>string</TYPE>\n<NAME>MediaLibrary</NAME>\n"
             "<VALUE>Drums</VALUE>\n</ATTR>\n</ATTR_LIST>\n</STEINBERG>\n"
             "<BEXT>\n<BWF_DESCRIPTION>zTAKE=3 zNOTE=Buzzing</BWF_DESCRIPTION>\n</BEXT>\n");
  // Entities stay as they were written, and the XML writer relies on this to avoid escaping them
  // twice. The value is also found under a TAG_ name although it came from the USER section.
  EXPECT_EQ(md.get("TAG_Show"), "A &amp; B");
  EXPECT_EQ(md.get("TAG_FXName"), "Boom");
  EXPECT_EQ(md.get("USER_MICROPHONE"), "MKH416");
  // The name and value of a STEINBERG attribute stand on separate lines and are joined into one
  // field.
  EXPECT_EQ(md.fields.at("STEINBERG_MediaLibrary"), "Drums");
  EXPECT_EQ(md.get("TAG_Library"), "Drums");
  // The description is also split into fields, and a z starts a new key even inside a value.
  // "zTAKE=3" gives TAKE, and NOTE is stored as USERCOMMENTS. The first z of "Buzzing" ends that
  // value at "Bu", and the second starts the key "ing", which has no equals sign and so an empty
  // value. The full text is kept under its own key.
  EXPECT_EQ(md.fields.at("USER_TAKE"), "3");
  EXPECT_EQ(md.fields.at("USER_USERCOMMENTS"), "Bu");
  EXPECT_EQ(md.fields.at("USER_ing"), "");
  EXPECT_EQ(md.fields.at("BEXT_BWF_DESCRIPTION"), "zTAKE=3 zNOTE=Buzzing");
  EXPECT_FALSE(md.get("USER_NOTE").has_value() && md.fields.count("USER_NOTE"));
  EXPECT_EQ(md.fields.at("USER_EMBEDDER"), "Velcodex");
  EXPECT_EQ(md.fields.at("TAG_Embedder"), "Velcodex");
  EXPECT_EQ(md.fields.at("BEXT_BWF_CODING_HISTORY"), "Velcodex");
}

TEST(IxmlParser, OneLineDocumentGivesOnlyTheStamp) {
  AudioMetadata md;
  // Tags are recognised when they start their own line, so nothing is read from this document. The
  // three fields counted are the stamp: both embedder keys and the coding history.
  parse_ixml(md, "<BWFXML><USER><SHOW>x</SHOW></USER></BWFXML>");
  EXPECT_EQ(md.fields.size(), 3u);
  EXPECT_EQ(md.fields.at("USER_EMBEDDER"), "Velcodex");
}

TEST(IxmlParser, KeepsAnExistingCodingHistory) {
  AudioMetadata md;
  // The stamp fills in the coding history just when the document has none, while the embedder is
  // still set.
  parse_ixml(md, "<BEXT>\n<BWF_CODING_HISTORY>A=PCM,F=48000,W=24</BWF_CODING_HISTORY>\n</BEXT>\n");
  EXPECT_EQ(md.fields.at("BEXT_BWF_CODING_HISTORY"), "A=PCM,F=48000,W=24");
  EXPECT_EQ(md.fields.at("USER_EMBEDDER"), "Velcodex");
}

namespace {

// Builds an ID3v2 tag whose frames are text with encoding byte 3, UTF-8. Frame sizes are plain
// big-endian numbers. Version 2.4 uses seven bits per byte there, and the two forms agree below
// 128 bytes, so frame texts must stay short.
Bytes id3v2(int major, std::vector<std::pair<std::string, std::string>> frames) {
  Bytes body;
  for (auto& [id, text] : frames) {
    Bytes data{3};
    data.insert(data.end(), text.begin(), text.end());
    body.insert(body.end(), id.begin(), id.end());
    for (int i = 3; i >= 0; --i) body.push_back(std::uint8_t(data.size() >> (8 * i)));
    body.push_back(0);
    body.push_back(0);
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes tag{'I', 'D', '3', std::uint8_t(major), 0, 0};
  std::size_t n = body.size();
  // The tag size does use seven bits per byte and leaves out the ten-byte header. A body of 200
  // bytes would be written as 0, 0, 1, 72.
  for (int shift : {21, 14, 7, 0}) tag.push_back(std::uint8_t((n >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

}  // namespace

TEST(Id3Parser, ReadsVersion2Frames) {
  AudioMetadata md;
  // The comment text contains a zero byte after its language code, so its length of 9 is given
  // explicitly; a plain literal would end at "eng".
  parse_id3(md, id3v2(3, {{"TIT2", "Wind"},
                          {"TPE1", "Jane"},
                          {"TXXX", "skipped"},
                          {"TCON", "Weather"},
                          {"COMM", std::string("eng\0Gusts", 9)}}));
  EXPECT_EQ(md.get("ID3Version"), "2.3.0");
  EXPECT_EQ(md.fields.at("TAG_Title"), "Wind");
  EXPECT_EQ(md.get("USER_DESIGNER"), "Jane");
  EXPECT_EQ(md.get("USER_CATEGORY"), "Weather");
  EXPECT_EQ(md.fields.at("TAG_Comment").substr(0, 3), "eng");
  EXPECT_FALSE(md.get("TXXX"));

  AudioMetadata v22;
  // For version 2.2 the version is the one field recorded, and the frame adds nothing.
  parse_id3(v22, id3v2(2, {{"TIT2", "x"}}));
  EXPECT_EQ(v22.fields.size(), 1u);
  EXPECT_EQ(v22.get("ID3Version"), "2.2.0");

  AudioMetadata cut;
  Bytes tag = id3v2(4, {{"TIT2", "Wind"}});
  // The sizes in the headers still count the byte cut off, so the frame runs past the end of the
  // data.
  tag.resize(tag.size() - 1);
  parse_id3(cut, tag);
  EXPECT_EQ(cut.fields.size(), 1u);
}

TEST(Id3Parser, ReadsVersion1AtTheEnd) {
  // The 200 bytes in front show that the version 1 tag is found by counting 128 bytes back from
  // the end. Its text fields are 30 bytes wide, which puts title, artist and album at 3, 33 and
  // 63, with the year at 93.
  Bytes data(200, 0);
  Bytes v1(128, 0);
  std::memcpy(v1.data(), "TAG", 3);
  std::memcpy(v1.data() + 3, "Title one", 9);
  std::memcpy(v1.data() + 33, "Artist", 6);
  std::memcpy(v1.data() + 63, "Album", 5);
  std::memcpy(v1.data() + 93, "1999", 4);
  data.insert(data.end(), v1.begin(), v1.end());
  AudioMetadata md;
  parse_id3(md, data);
  EXPECT_EQ(md.fields.at("Title"), "Title one");
  EXPECT_EQ(md.fields.at("Album"), "Album");
  EXPECT_EQ(md.fields.at("Year"), "1999");
  EXPECT_EQ(md.fields.at("USER_DESIGNER"), "Artist");
  EXPECT_EQ(md.fields.at("ID3Version"), "1.0");
}

TEST(MetadataXml, EmptyMetadataGivesTheFourSections) {
  // The format name is put in front of XML to name the root element. Empty sections are still
  // written, in this order.
  EXPECT_EQ(metadata_xml_document("WAV", AudioMetadata{}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WAVXML>\n"
            "  <IXML_VERSION>1.61</IXML_VERSION>\n<BEXT>\n</BEXT>\n<ASWG>\n</ASWG>\n"
            "<STEINBERG>\n <ATTR_LIST>\n  </ATTR_LIST>\n</STEINBERG>\n<USER>\n</USER>\n"
            "</WAVXML>\n");
}

TEST(MetadataXml, EscapesOnceAndSkipsInvalidNames) {
  EXPECT_EQ(xml_escape("Rock & Roll"), "Rock &amp; Roll");
  EXPECT_EQ(xml_escape("Tom &amp; Jerry"), "Tom &amp; Jerry");
  EXPECT_EQ(xml_escape("A & B &lt; C"), "A &amp; B &lt; C");
  // An ampersand that starts a known or numeric entity is left alone, and an unknown name such as
  // &bogus; has its ampersand escaped.
  EXPECT_EQ(xml_escape("<\"'>&#38;&#x26;&bogus;"), "&lt;&quot;&apos;&gt;&#38;&#x26;&amp;bogus;");
  // Control characters that XML forbids are dropped, and the tab stays. The literal is in two
  // pieces because the hex escape would otherwise take in the b.
  EXPECT_EQ(xml_escape(std::string("a\x01" "b\tc", 5)), "ab\tc");

  AudioMetadata md;
  // The prefix selects the section and the rest becomes the element name. A space, an empty rest
  // or a leading digit makes that name invalid, so the field is skipped. TAG_ keys and keys
  // without a prefix belong to no section.
  md.fields["USER_A B"] = "x";
  md.fields["USER_"] = "x";
  md.fields["BEXT_"] = "x";
  md.fields["USER_1st"] = "x";
  md.fields["TAG_Title"] = "hidden";
  md.fields["Title"] = "hidden";
  md.fields["USER_SHOW"] = "Rock & Roll";
  md.fields["STEINBERG_MediaLibrary"] = "Drums";
  std::string body = metadata_xml_body(md);
  EXPECT_EQ(body.find("A B"), std::string::npos);
  EXPECT_EQ(body.find("<>"), std::string::npos);
  EXPECT_EQ(body.find("1st"), std::string::npos);
  EXPECT_EQ(body.find("hidden"), std::string::npos);
  EXPECT_NE(body.find("  <SHOW>Rock &amp; Roll</SHOW>\n"), std::string::npos);
  EXPECT_NE(body.find("  <ATTR>\n    <TYPE>string</TYPE>\n    <NAME>MediaLibrary</NAME>\n"
                      "    <VALUE>Drums</VALUE>\n  </ATTR>\n"),
            std::string::npos);
}

TEST(MetadataXml, WriteReadWriteIsIdempotent) {
  AudioMetadata md;
  md.set("USER_SHOW", "Rock & Roll <live>");
  md.set("USER_TRACKTITLE", "Tom \"the cat\"");
  md.set("ASWG_category", "Ambience");
  md.set("BEXT_BWF_DESCRIPTION", "It's raining");
  md.fields["STEINBERG_Custom"] = "a&b";
  std::string first = metadata_xml_document("WAV", md);
  AudioMetadata back;
  parse_ixml(back, first);
  // The first document is not compared with the second, because parsing adds the stamp. From the
  // second on, parsing and writing must change nothing.
  std::string second = metadata_xml_document("WAV", back);
  AudioMetadata again;
  parse_ixml(again, second);
  EXPECT_EQ(metadata_xml_document("WAV", again), second);
  for (const auto& [k, v] : back.fields) {
    if (k.starts_with("USER_") || k.starts_with("BEXT_") || k.starts_with("ASWG_") ||
        k.starts_with("STEINBERG_")) {
      // The values read back are already escaped, so escaping them again leaves them as they are
      // and they appear literally in the document. TAG_ fields are passed over because they are
      // not written.
      EXPECT_NE(second.find(xml_escape(v)), std::string::npos) << k;
    }
  }
  EXPECT_EQ(back.fields.at("USER_SHOW"), "Rock &amp; Roll &lt;live&gt;");
  EXPECT_EQ(back.fields.at("STEINBERG_Custom"), "a&amp;b");
}
