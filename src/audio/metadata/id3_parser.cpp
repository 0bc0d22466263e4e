/*
 * Recognises an ID3 tag by its marker and copies the text it knows into the metadata. parse_id3
 * looks for the version 1 block at the end only when the data does not start with a version 2 tag,
 * so the two are never combined. Its size checks are what make the fixed offsets in both helpers
 * valid.
 */
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

namespace {

struct FrameKey {
  const char* id;
  const char* key;
};

constexpr FrameKey kFrames[] = {
    {"TIT2", "TAG_Title"},  {"TPE1", "TAG_Artist"},      {"TALB", "TAG_Album"},
    {"TYER", "TAG_Year"},   {"TDRC", "TAG_Year"},        {"TCON", "TAG_Genre"},
    {"TRCK", "TAG_Track"},  {"COMM", "TAG_Comment"},     {"TPE2", "TAG_AlbumArtist"},
    {"TCOM", "TAG_Composer"},
};

void parse_v2(AudioMetadata& md, ByteView tag) {
  md.set("ID3Version", fmt::format("2.{}.{}", tag[3], tag[4]));
  // Older tags have three-letter frame ids and a shorter frame header, so only their version is
  // kept.
  if (tag[3] < 3) return;
  // Seven bits count in each byte: 00 00 02 01 is 2 x 128 + 1 = 257.
  std::uint64_t size = (std::uint64_t(tag[6] & 0x7F) << 21) | (std::uint64_t(tag[7] & 0x7F) << 14) |
                       (std::uint64_t(tag[8] & 0x7F) << 7) | std::uint64_t(tag[9] & 0x7F);
  if (size == 0 || size < 10 || size + 10 > tag.size()) return;
  const std::size_t end = std::size_t(size) + 10;
  std::size_t pos = 10;
  while (end - pos >= 10) {
    const std::uint8_t* h = tag.data() + pos;
    std::uint64_t frame_size = be32(h + 4);
    // A zero size marks padding; stopping there also means data holds at least the byte that
    // subspan(1) skips.
    if (frame_size == 0 || frame_size > end - pos - 10) break;
    ByteView data = tag.subspan(pos + 10, std::size_t(frame_size));
    for (const FrameKey& f : kFrames) {
      if (std::memcmp(h, f.id, 4) != 0) continue;
      std::string text = utf8_lossy(data.subspan(1));
      std::string_view t = trim_unicode(trim_trailing_nuls(text));
      if (!t.empty()) md.set(f.key, t);
      break;
    }
    pos += 10 + std::size_t(frame_size);
  }
}

void parse_v1(AudioMetadata& md, ByteView last) {
  // Title has no synonym group and stays under that name, while Artist fills the designer keys.
  if (auto t = fixed_field_text(last.subspan(3, 30))) md.set("Title", *t);
  if (auto t = fixed_field_text(last.subspan(33, 30))) md.set("Artist", *t);
  if (auto t = fixed_field_text(last.subspan(63, 30))) md.set("Album", *t);
  if (auto t = fixed_field_text(last.subspan(93, 4))) md.set("Year", *t);
  md.set("ID3Version", "1.0");
}

}  // namespace

void parse_id3(AudioMetadata& md, ByteView tag) {
  if (tag.size() >= 10 && std::memcmp(tag.data(), "ID3", 3) == 0) {
    parse_v2(md, tag);
  } else if (tag.size() >= 128 && std::memcmp(tag.data() + tag.size() - 128, "TAG", 3) == 0) {
    parse_v1(md, tag.subspan(tag.size() - 128));
  }
}

}  // namespace orvane::audio
