// Field-recorder metadata through the readers and the WAV metadata write:
// bext fields that end at their NUL, iXML values that span lines or are
// empty, descriptions kept with their line breaks, the originator and its
// reference under their own keys; and a write into a recorder-like WAV that
// replaces its bext and iXML where they stand, keeps every other chunk and
// the audio, and agrees with ffprobe on every field it did not change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/container/chunks.h"
#include "audio/metadata/metadata_parsers.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane::audio;
using orvane::test::Bytes;
using orvane::test::bytes_of;
using orvane::test::fmt_body;
using orvane::test::riff_wave;

namespace {

// The 32 characters fill bytes 288 to 319 of the bext, and the date begins at byte 320. A reader
// that searches for a NUL without stopping at the field's width would run on into the date.
constexpr std::string_view kReference = "USSDVAB1234567890123456789012345";  // all 32 bytes
// Two CRLF pairs sit inside the text, so a reader that cuts at the first line or changes line
// breaks fails the comparisons. The text is 45 bytes long, which puts its NUL at offset 45.
constexpr std::string_view kRecorderDescription = "sSPEED=023.976-ND\r\nsTAKE=03\r\nsUBITS=$00000000";

// Overwrites bytes in place and never grows the buffer, so at + s.size() must stay within b. It
// writes no terminator; a field ends in a NUL because the buffer was filled with zeros beforehand.
void put(Bytes& b, std::size_t at, std::string_view s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// A recorder's bext: fields with bytes left after their NUL, a 32-byte
// reference with no NUL at all, a version-2 UMID and loudness values.
Bytes recorder_bext() {
  // 602 bytes is the fixed part of a bext chunk; the coding history is appended after it. The zero
  // fill supplies the terminators and the high bytes that are not set below.
  Bytes b(602, 0);
  put(b, 0, kRecorderDescription);
  // The + 1 leaves the zero at offset 45 as the terminator and puts the stale bytes from 46 on,
  // inside the same 256-byte field. A reader that only trims zeros from the end would return them
  // with the text.
  put(b, kRecorderDescription.size() + 1, "\x01\x02stale");
  // The explicit length 16 counts 13 letters, the NUL and two bytes after it. Built from the bare
  // literal, the view would stop at the NUL and the leftover bytes would never be written.
  put(b, 256, std::string_view("Sound Devices\0\xff\xfe", 16));
  put(b, 288, kReference);
  put(b, 320, "2024-05-06");
  put(b, 330, "07:08:09");
  const std::uint64_t tr = 172800000;  // one hour at 48 kHz
  // Low byte first: 172800000 is 0x0A4CB800, so bytes 338 to 341 become 00 B8 4C 0A and the upper
  // four stay 0.
  for (int i = 0; i < 8; ++i) b[338 + i] = std::uint8_t(tr >> (8 * i));
  b[346] = 2;                                    // version
  for (int i = 0; i < 64; ++i) b[348 + i] = std::uint8_t(0x40 + i);  // UMID
  // Little-endian 0xFF2C is -212 as a signed 16-bit value, which is -2.12 in the field's
  // hundredths. The write test expects these bytes back unchanged.
  b[412] = 0x2C, b[413] = 0xFF;                  // integrated loudness
  // The reader is expected to return this without its closing CRLF and without the NUL and junk
  // appended next, so both the trimming and the stop at the NUL are exercised.
  std::string history = "A=PCM,F=48000,W=24,M=stereo,T=Recorder\r\n";
  b.insert(b.end(), history.begin(), history.end());
  for (char c : std::string_view("\0junk", 5)) b.push_back(std::uint8_t(c));
  return b;
}

// The empty description and reference elements stand beside filled bext fields, so parsing this
// after the bext must not blank them. NOTE has a CRLF inside its value, while the lines around it
// end in a plain LF. The project, scene, take, tape and timecode elements are there for the write
// test, which looks for them unchanged.
const std::string kRecorderIxml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BWFXML>\n"
    "  <IXML_VERSION>2.10</IXML_VERSION>\n"
    "  <PROJECT>Night Shoot</PROJECT>\n"
    "  <SCENE>12A</SCENE>\n"
    "  <TAKE>3</TAKE>\n"
    "  <TAPE>DAY04</TAPE>\n"
    "  <SPEED>\n"
    "    <TIMECODE_RATE>24000/1001</TIMECODE_RATE>\n"
    "  </SPEED>\n"
    "  <BEXT>\n"
    "    <BWF_DESCRIPTION></BWF_DESCRIPTION>\n"
    "    <BWF_ORIGINATOR>Sound Devices</BWF_ORIGINATOR>\n"
    "    <BWF_ORIGINATOR_REFERENCE></BWF_ORIGINATOR_REFERENCE>\n"
    "  </BEXT>\n"
    "  <USER>\n"
    "    <NOTE>boom on\r\n"
    "mic 2 off</NOTE>\n"
    "  </USER>\n"
    "</BWFXML>\n";

// One cue point: its count, id 1, position 4800, the chunk it refers to, two zero offsets and the
// sample offset 4800. That is the middle of the 9600-frame take, so a write that moved the audio
// without keeping this chunk intact would lose a real marker.
Bytes cue_chunk() {
  Bytes b;
  orvane::test::put_le32(b, 1);
  for (std::uint32_t v : {1u, 4800u}) orvane::test::put_le32(b, v);
  Bytes rest = bytes_of("data");
  b.insert(b.end(), rest.begin(), rest.end());
  for (std::uint32_t v : {0u, 0u, 4800u}) orvane::test::put_le32(b, v);
  return b;
}

Bytes adtl_chunk() {
  Bytes b = bytes_of("adtllabl");
  orvane::test::put_le32(b, 8);
  orvane::test::put_le32(b, 1);
  Bytes t = bytes_of("Slate");
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(0), b.push_back(0), b.push_back(0);
  return b;
}

// Nine header values followed by one loop of six, 60 bytes in all. 20833 is the sample period in
// nanoseconds at 48 kHz, 60 the root note, and the loop runs from sample 100 to 9000, inside the
// 9600 frames of the take.
Bytes smpl_chunk() {
  Bytes b;
  for (std::uint32_t v : {0u, 0u, 20833u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 100u, 9000u, 0u, 0u})
    orvane::test::put_le32(b, v);
  return b;
}

// The tag size 20 does not count the 10-byte header: the TIT2 frame takes 16 bytes (10 of header,
// one encoding byte, five letters) and 4 bytes are padding. The final resize to 30 supplies that
// padding.
Bytes id3_chunk() {
  Bytes b = bytes_of("ID3");
  b.insert(b.end(), {4, 0, 0, 0, 0, 0, 20});
  Bytes frame = bytes_of("TIT2");
  b.insert(b.end(), frame.begin(), frame.end());
  b.insert(b.end(), {0, 0, 0, 6, 0, 0, 3});
  Bytes t = bytes_of("Rain!");
  b.insert(b.end(), t.begin(), t.end());
  b.resize(30, 0);
  return b;
}

// Packs 24-bit stereo frames low byte first, 6 bytes a frame. The value depends on both frame and
// channel, so dropped, shifted or swapped samples change the bytes. Frame 1 of the second channel
// is 977 + 131 = 1108, stored as 54 04 00.
Bytes sound(std::size_t frames) {
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      const std::uint32_t v = std::uint32_t(i * 977 + std::size_t(c) * 131) & 0xFFFFFF;
      b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v >> 16));
    }
  return b;
}

// What a recorder writes: bext and iXML around a 48 kHz 24-bit stereo take,
// padding, and marker, sampler, ADM and tag chunks after the audio.
Bytes recorder_wav(const Bytes& bext = recorder_bext()) {
  return riff_wave({{"fmt ", fmt_body(1, 2, 48000, 24)},
                    {"bext", bext},
                    {"JUNK", Bytes(64, 0)},
                    {"data", sound(9600)},
                    {"iXML", bytes_of(kRecorderIxml)},
                    {"cue ", cue_chunk()},
                    {"LIST", adtl_chunk()},
                    {"smpl", smpl_chunk()},
                    {"axml", bytes_of("<ebuCoreMain/>")},
                    {"chna", Bytes(44, 7)},
                    {"ID3 ", id3_chunk()}});
}

// Copies each id and body out of the parsed chunks, whose data points into the file buffer, so the
// list can outlive that buffer. The false selects little-endian sizes; the AIFF counterpart passes
// true.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& c : parse_chunks(file, false))
    out.emplace_back(std::string(c.id.begin(), c.id.end()), Bytes(c.data.begin(), c.data.end()));
  return out;
}

// Returns the first body with this id, or null if there is none. The callers dereference the
// result directly, so they must ask for ids that are present. The pointer is valid only as long as
// the list passed in.
const Bytes* body_of(const std::vector<std::pair<std::string, Bytes>>& chunks, const std::string& id) {
  for (const auto& [i, b] : chunks)
    if (i == id) return &b;
  return nullptr;
}

}  // namespace

TEST(RecorderMetadata, ReadersKeepEachFieldWholeAndOnlyItself) {
  AudioMetadata md;
  // The bext goes in first and the iXML second, because iXML text overrides a bext field of the
  // same meaning. The expectations below depend on this order.
  parse_bext(md, recorder_bext());
  parse_ixml(md, kRecorderIxml);
  struct Case {
    const char* key;
    std::string want;
  };
  const Case cases[] = {
      // The description ends at its NUL and keeps its line breaks; the
      // empty iXML description does not hide it.
      {"Description", std::string(kRecorderDescription)},
      {"BEXT_BWF_DESCRIPTION", std::string(kRecorderDescription)},
      {"Originator", "Sound Devices"},
      {"BEXT_BWF_ORIGINATOR", "Sound Devices"},
      // The reference is its own field, all 32 bytes, under both its keys.
      {"OriginatorReference", std::string(kReference)},
      {"BEXT_BWF_ORIGINATOR_REFERENCE", std::string(kReference)},
      {"OriginationDate", "2024-05-06"},
      {"OriginationTime", "07:08:09"},
      {"TimeReference", "172800000"},
      {"CodingHistory", "A=PCM,F=48000,W=24,M=stereo,T=Recorder"},
      // A value over two lines is read whole.
      {"USER_NOTE", "boom on\r\nmic 2 off"},
  };
  // A missing key compares unequal to the wanted text, so this catches an absent field as well as
  // a wrong one.
  for (const Case& c : cases) EXPECT_EQ(md.get(c.key), c.want) << c.key;

  // An iXML field with text still overrides the bext chunk.
  AudioMetadata over;
  parse_bext(over, recorder_bext());
  parse_ixml(over, "<BEXT>\n<BWF_DESCRIPTION>From iXML</BWF_DESCRIPTION>\n</BEXT>\n");
  EXPECT_EQ(over.get("Description"), "From iXML");
  // A nested element is not a value.
  AudioMetadata nested;
  parse_ixml(nested, "<BEXT>\n<BWF_LOUDNESS>\n<VALUE>1</VALUE>\n</BWF_LOUDNESS>\n</BEXT>\n");
  // Passes when the key is absent and also when its value is empty; what must not appear is text,
  // such as the inner 1 or its markup.
  EXPECT_FALSE(nested.get("BEXT_BWF_LOUDNESS") && !nested.get("BEXT_BWF_LOUDNESS")->empty());
}

// GoogleTest builds a new fixture for each test, so every test has its own directory and the name
// take.wav can be used in several of them.
struct RecorderWav : ::testing::Test {
  orvane::test::TempDir dir;
  WavCodec wav;
  std::string write(const std::string& name, const Bytes& bytes) {
    auto p = dir / name;
    orvane::test::write_bytes(p, bytes);
    return p.string();
  }
  // Sends standard output to out.txt and reads it back. The name is reused by every call, but the
  // text is returned by value, so two calls can be compared in one expectation. Paths are set in
  // single quotes by the callers and so must not contain one. A non-zero exit status is reported
  // as a failure.
  std::string output_of(const std::string& cmd) {
    const std::string out = (dir / "out.txt").string();
    EXPECT_EQ(orvane::test::run(cmd + " > '" + out + "' 2>/dev/null"), 0) << cmd;
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Returns the container's tags as an object, empty when ffprobe lists none. Output that is not
  // JSON makes the parse throw, so callers check that the tool is installed first.
  nlohmann::json probe_tags(const std::string& path) {
    auto j = nlohmann::json::parse(output_of("ffprobe -v error -show_entries format_tags -of json '" + path + "'"));
    return j["format"].value("tags", nlohmann::json::object());
  }
};

// Each case reads the metadata of the same recorder file, changes it, writes it back and compares
// the result with the original chunk by chunk. Extending the fixture with another chunk means
// adding its id to the lists checked here.
TEST_F(RecorderWav, WriteReplacesItsOwnChunksInPlaceAndKeepsEveryOther) {
  const Bytes original = recorder_wav();
  struct Case {
    std::string name;
    std::function<void(AudioMetadata&)> change;
    // When true, the check of the audio's position is left out, as is the comparison of ffprobe's
    // coding history, which that case changes on purpose.
    bool moves_audio;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](AudioMetadata&) {}, false},
      {"new description", [](AudioMetadata& md) { md.set("USER_DESCRIPTION", "Thunder, distant"); }, false},
      // A longer coding history makes the bext before the audio grow.
      {"longer history", [](AudioMetadata& md) { md.fields["CodingHistory"] = std::string(400, 'h'); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("take.wav", original);
    AudioMetadata md = wav.read_metadata(path);
    c.change(md);
    wav.write_metadata(path, md);
    const Bytes out = orvane::test::read_bytes(path);
    const auto before = chunks_of(original), after = chunks_of(out);

    std::vector<std::string> ids_before, ids_after;
    for (const auto& [id, b] : before) ids_before.push_back(id);
    for (const auto& [id, b] : after) ids_after.push_back(id);
    EXPECT_EQ(ids_after, ids_before) << "one bext and one iXML, every chunk where it stood";
    for (const char* id : {"fmt ", "data", "cue ", "LIST", "smpl", "axml", "chna", "ID3 "})
      EXPECT_EQ(*body_of(after, id), *body_of(before, id)) << id;
    // The size field at offset 4 counts what follows the first 8 bytes, so it must be the file
    // length less 8, whether or not the file grew.
    EXPECT_EQ(le32(out.data() + 4), out.size() - 8);
    // Gives the offset of the audio bytes in the file by subtracting pointers, which works because
    // the chunk data points into the buffer passed in.
    auto data_at = [](const Bytes& file) {
      for (const auto& ch : parse_chunks(file, false))
        if (std::string(ch.id.begin(), ch.id.end()) == "data") return ch.data.data() - file.data();
      return std::ptrdiff_t(-1);
    };
    if (!c.moves_audio) {
      EXPECT_EQ(data_at(out), data_at(original)) << "the audio stays where it was";
    }

    // The bext keeps what the metadata does not hold.
    const Bytes& bext = *body_of(after, "bext");
    const Bytes recorder = recorder_bext();
    // Bytes 346 to 601 hold the version, the UMID, the loudness values and the reserved space. A
    // bext rebuilt from the metadata fields alone would leave them zero.
    EXPECT_EQ(Bytes(bext.begin() + 346, bext.begin() + 602), Bytes(recorder.begin() + 346, recorder.begin() + 602));
    EXPECT_EQ(std::string(bext.begin() + 288, bext.begin() + 320), kReference);
    // The iXML keeps the recorder's own elements.
    const Bytes& ixml = *body_of(after, "iXML");
    const std::string doc(ixml.begin(), ixml.end());
    for (const char* e : {"<PROJECT>Night Shoot</PROJECT>", "<SCENE>12A</SCENE>", "<TAKE>3</TAKE>", "<TAPE>DAY04</TAPE>",
                          "<TIMECODE_RATE>24000/1001</TIMECODE_RATE>", "<IXML_VERSION>2.10</IXML_VERSION>"})
      EXPECT_NE(doc.find(e), std::string::npos) << e;
    // The first and the last match coincide unless a second section was added, which is what
    // appending a new BEXT instead of updating the old one would cause.
    EXPECT_EQ(doc.find("<BEXT>"), doc.rfind("<BEXT>")) << "one BEXT section";

    // Our reader gets back what was written, and the fields left alone as they were.
    AudioMetadata back = wav.read_metadata(path);
    EXPECT_EQ(back.get("Description"), md.get("Description"));
    for (const char* key : {"Originator", "OriginatorReference", "OriginationDate", "OriginationTime", "TimeReference", "USER_NOTE"})
      EXPECT_EQ(back.get(key), md.get(key)) << key;

    if (!orvane::test::have_tool("ffprobe")) continue;
    // An independent reader agrees on every bext field and on the sound.
    auto tags = probe_tags(path), tags_before = probe_tags(write("original.wav", original));
    // (ffprobe gives the description as "comment", the originator as "encoded_by".)
    EXPECT_GE(tags_before.size(), 7u);
    for (const auto& [t, value] : tags_before.items())
      if (t != "comment" && !(t == "coding_history" && c.moves_audio)) {
        EXPECT_EQ(tags.value(t, ""), value) << t;
      }
    EXPECT_EQ(tags.value("originator_reference", ""), kReference);
    EXPECT_EQ(tags.value("encoded_by", ""), "Sound Devices");
    EXPECT_EQ(tags.value("comment", ""), *md.get("Description"));
    // Hashes the decoded audio streams and not the file, so differing headers and tags do not
    // matter, only the sound.
    EXPECT_EQ(output_of("ffmpeg -v error -i '" + path + "' -map 0:a -f md5 -"),
              output_of("ffmpeg -v error -i '" + (dir / "original.wav").string() + "' -map 0:a -f md5 -"));
  }
}

TEST_F(RecorderWav, AFreshFileGetsItsChunksInItsPaddingOrAtItsEnd) {
  WavCodec codec;
  AudioMetadata md;
  md.set("USER_DESCRIPTION", "Door");
  // Space for two new chunks: 8 header bytes and 602 for a bext with no coding history, then 8
  // header bytes and the iXML text. An odd total is rounded up, as a chunk with an odd body takes
  // one padding byte.
  std::size_t need = 8 + 602 + 8 + codec.metadata_xml(md).size();
  need += need & 1;
  struct Case {
    std::string name;
    std::size_t junk;  // 0: none
    std::vector<std::string> ids;
  };
  // The JUNK chunk's own 8-byte header is usable space too. A body of need - 8 therefore fits
  // exactly and no JUNK remains; need + 100 leaves 108 bytes, enough for a smaller JUNK; need - 40
  // is 32 bytes short, so the padding stays and the chunks go to the end.
  const std::vector<Case> cases = {
      {"exact padding", need - 8, {"fmt ", "bext", "iXML", "data", "LIST"}},
      {"larger padding", need + 100, {"fmt ", "bext", "iXML", "JUNK", "data", "LIST"}},
      {"padding too small", need - 40, {"fmt ", "JUNK", "data", "LIST", "bext", "iXML"}},
      {"no padding", 0, {"fmt ", "data", "LIST", "bext", "iXML"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Bytes>> chunks = {{"fmt ", fmt_body(1, 1, 8000, 16)}};
    if (c.junk) chunks.push_back({"JUNK", Bytes(c.junk, 0)});
    chunks.push_back({"data", Bytes(4, 1)});
    chunks.push_back({"LIST", bytes_of("INFOISFT")});
    const Bytes original = riff_wave(chunks);
    const std::string path = write("fresh.wav", original);
    wav.write_metadata(path, md);
    const Bytes out = orvane::test::read_bytes(path);
    std::vector<std::string> ids;
    for (const auto& [id, b] : chunks_of(out)) ids.push_back(id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(*body_of(chunks_of(out), "LIST"), bytes_of("INFOISFT"));
    EXPECT_EQ(wav.read_metadata(path).get("Description"), "Door");
    // Where the chunks fit into the padding, the file must keep its exact length.
    if (c.junk >= need - 8) {
      EXPECT_EQ(out.size(), original.size());
    }
  }
}

namespace {

Bytes be32_bytes(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

// "FORM" size type then the chunks, big-endian sizes, odd bodies padded.
Bytes aiff_form(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes out = bytes_of("FORM");
  Bytes body = bytes_of("AIFF");
  for (const auto& [id, b] : chunks) {
    Bytes h = bytes_of(id), n = be32_bytes(std::uint32_t(b.size()));
    // The size written is the body's own length, without the padding byte. "Old words" is stored
    // with size 9 and then one zero, and the outer FORM size, taken once the body is complete,
    // does count that zero.
    body.insert(body.end(), h.begin(), h.end());
    body.insert(body.end(), n.begin(), n.end());
    body.insert(body.end(), b.begin(), b.end());
    if (b.size() & 1) body.push_back(0);
  }
  Bytes n = be32_bytes(std::uint32_t(body.size()));
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::pair<std::string, Bytes>> aiff_chunks_of(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& c : parse_chunks(file, true))
    out.emplace_back(std::string(c.id.begin(), c.id.end()), Bytes(c.data.begin(), c.data.end()));
  return out;
}

}  // namespace

TEST_F(RecorderWav, AiffWriteReplacesItsTextChunksAndKeepsMarkersAndTags) {
  // 16-bit mono at 44.1 kHz: COMM, markers and an instrument before the
  // sound (which starts after a 4-byte gap), tags after it.
  Bytes comm = {0, 1, 0, 0, 0, 100, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // One marker: count 1, id 1, position 10, then the name with its length byte, 12 bytes in all.
  Bytes mark = {0, 1, 0, 1, 0, 0, 0, 10, 3, 'c', 'u', 'e'};
  Bytes inst(20, 0);
  inst[0] = 60;
  // The first four bytes are the offset to the sound, here 4, and the four 9s are the gap it
  // skips. If a write lost the offset, those bytes would be decoded as two extra 16-bit samples.
  Bytes ssnd = {0, 0, 0, 4, 0, 0, 0, 0, 9, 9, 9, 9};
  for (int i = 0; i < 100; ++i) ssnd.push_back(std::uint8_t(i)), ssnd.push_back(std::uint8_t(i * 3));
  const Bytes original = aiff_form({{"COMM", comm},
                                    {"NAME", bytes_of("Take 3")},
                                    {"AUTH", bytes_of("Field Crew")},
                                    {"ANNO", bytes_of("Old words")},
                                    {"MARK", mark},
                                    {"INST", inst},
                                    {"SSND", ssnd},
                                    {"ID3 ", id3_chunk()}});
  const std::string path = write("take.aif", original);
  AiffCodec aiff;
  AudioMetadata md = aiff.read_metadata(path);
  md.set("USER_DESCRIPTION", "Thunder, distant");
  aiff.write_metadata(path, md);
  const Bytes out = orvane::test::read_bytes(path);
  const auto before = aiff_chunks_of(original), after = aiff_chunks_of(out);
  std::vector<std::string> ids;
  for (const auto& [id, b] : after) ids.push_back(id);
  // ANNO keeps its place although its text grows from 9 to 16 bytes, and the iXML goes last
  // because the file had none to replace.
  EXPECT_EQ(ids, (std::vector<std::string>{"COMM", "NAME", "AUTH", "ANNO", "MARK", "INST", "SSND", "ID3 ", "iXML"}));
  for (const char* id : {"COMM", "NAME", "AUTH", "MARK", "INST", "SSND", "ID3 "})
    EXPECT_EQ(*body_of(after, id), *body_of(before, id)) << id;
  EXPECT_EQ(*body_of(after, "ANNO"), bytes_of("Thunder, distant"));
  EXPECT_EQ(aiff.decode(out).samples, aiff.decode(original).samples);

  if (!orvane::test::have_tool("ffprobe")) return;
  auto tags = probe_tags(path);
  EXPECT_EQ(tags.value("comment", ""), "Thunder, distant");
  // The AUTH text is accepted under either tag name: artist is looked up as the fallback when
  // author is absent.
  EXPECT_EQ(tags.value("author", tags.value("artist", "")), "Field Crew");
}

TEST_F(RecorderWav, FlacWriteKeepsCommentPictureTypeAndOtherProgramsBlocks) {
  for (const char* t : {"sox", "metaflac"})
    if (!orvane::test::have_tool(t)) GTEST_SKIP() << t << " is not installed";
  const std::string path = (dir / "take.flac").string(), png = (dir / "cover.png").string();
  ASSERT_EQ(orvane::test::run("sox -n -r 48000 -c 2 -b 24 '" + path + "' synth 0.2 sine 440 sine 660"), 0);
  // Just the PNG signature and four zeros. That is enough because the import below states the
  // type, size and depth itself, so the picture need not be parsed.
  orvane::test::write_bytes(png, Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0});
  ASSERT_EQ(orvane::test::run("metaflac --remove-all-tags --set-tag='COMMENT=Recorder note' "
                              "--set-tag='DESCRIPTION=Original words' --import-picture-from='3|image/png|cover|1x1x24|" +
                              png + "' '" + path + "'"),
            0);
  // Another program's application block right after the stream info.
  Bytes file = orvane::test::read_bytes(path);
  // A block header is a last-block bit with a 7-bit type, here 2 for application, and a 24-bit
  // length, here 8 for the id and four data bytes. The last-block bit is copied from the stream
  // info header at byte 4, so this must run before the next line clears it.
  Bytes app = {std::uint8_t(2 | (file[4] & 0x80)), 0, 0, 8, 'X', 'Y', 'Z', 'W', 1, 2, 3, 4};
  file[4] &= 0x7F;
  // 42 is the end of the stream info: 4 bytes of signature, 4 of block header and 34 of body.
  file.insert(file.begin() + 42, app.begin(), app.end());
  orvane::test::write_bytes(path, file);
  const std::string md5_before = output_of("metaflac --show-md5sum '" + path + "'");

  FlacCodec flac;
  AudioMetadata md = flac.read_metadata(path);
  EXPECT_EQ(md.get("Description"), "Original words");
  md.set("USER_DESCRIPTION", "Thunder, distant");
  flac.write_metadata(path, md);

  const std::string tags = output_of("metaflac --export-tags-to=- '" + path + "'");
  EXPECT_NE(tags.find("COMMENT=Recorder note\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("DESCRIPTION=Thunder, distant\n"), std::string::npos) << tags;
  const std::string list = output_of("metaflac --list '" + path + "'");
  // 58595a57 is XYZW in hexadecimal, the id of the block inserted above.
  EXPECT_NE(list.find("application ID: 58595a57"), std::string::npos) << list;
  EXPECT_NE(list.find("type: 3 (Cover (front))"), std::string::npos) << list;
  EXPECT_EQ(output_of("metaflac --show-md5sum '" + path + "'"), md5_before);
  // The redirection added by output_of applies to echo alone, and echo runs only if flac decodes
  // the file without an error, so a failed test shows up as a non-zero status.
  EXPECT_EQ(output_of("flac -t -s '" + path + "' && echo ok"), "ok\n");
}

TEST_F(RecorderWav, FileDetailsGiveTheDescriptionTheMetadataReaderGives) {
  // The description field stops at its NUL in both readers: the bytes a
  // recorder leaves after it ("\x01\x02stale") are no part of the text.
  const std::string path = write("take.wav", recorder_wav());
  const AudioDetails details = wav.info(path);
  EXPECT_EQ(details.description, std::string(kRecorderDescription));
  AudioMetadata md;
  parse_bext(md, recorder_bext());
  EXPECT_EQ(md.get("Description"), details.description);
  EXPECT_EQ(details.origination_date, "2024-05-06");
}
