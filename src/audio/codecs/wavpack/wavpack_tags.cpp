/*
 * Reads tag items and the stored wrapper out of an open WavPack context, and translates between
 * item names and metadata keys. Text and binary items go through one shared reader that takes the
 * library's getter functions as parameters. The metadata reader takes the tags and format facts
 * first and the wrapper last, because fetching the trailer moves the context to the end of the
 * stream. Raw variants return items and wrapper bytes undecoded, for a caller that has to write
 * them back. The picture helpers recognise images by their leading bytes, not by their names.
 */
#include "audio/codecs/wavpack/wavpack_tags.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/log.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

namespace {

struct NameMap {
  std::string_view item;
  std::string_view key;  // after "TAG_"
};

// Item names are in upper case because the lookup upper-cases the stored name before comparing; a
// lower-case entry would never match. Several names may share one key.
constexpr NameMap kReadNames[] = {
    {"DATE", "Year"},         {"YEAR", "Year"},
    {"DISC", "DiscNumber"},   {"DISCNUMBER", "DiscNumber"},
    {"ISRC", "ISRC"},         {"TITLE", "Title"},
    {"ALBUM", "Album"},       {"GENRE", "Genre"},
    {"TRACK", "Track"},       {"TRACKNUMBER", "Track"},
    {"ARTIST", "Artist"},     {"COMMENT", "Comment"},
    {"ENCODER", "EncodingSettings"},
    {"COMPOSER", "Composer"}, {"LANGUAGE", "Language"},
    {"CONDUCTOR", "Conductor"},
    {"PUBLISHER", "Publisher"},
    {"ORGANIZATION", "Publisher"},
    {"COPYRIGHT", "Copyright"},
    {"PERFORMER", "Performer"},
    {"ALBUMARTIST", "AlbumArtist"},
    {"DESCRIPTION", "Description"},
};

// Only keys whose item name differs from the key or is spelled out on purpose need an entry. Each
// name here must map back to the same key through the read table: "Organization" is read as
// Publisher again.
constexpr NameMap kWriteNames[] = {
    {"Date", "Year"},
    {"TrackNumber", "Track"},
    {"Organization", "Publisher"},
    {"Encoder", "EncodingSettings"},
    {"DiscNumber", "DiscNumber"},
};

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return out;
}

bool starts_with(ByteView data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

using NameGetter = int (*)(WavpackContext*, int, char*, int);
using ValueGetter = int (*)(WavpackContext*, const char*, char*, int);

struct Item {
  std::string name;
  std::vector<std::uint8_t> value;
};

// One item by index: its name (up to its first zero byte) and value bytes.
std::optional<Item> read_item(WavpackContext* c, int index, NameGetter get_name,
                              ValueGetter get_value) {
  char name[256] = {};
  const int name_len = get_name(c, index, name, int(sizeof name));
  if (name_len <= 0) return std::nullopt;
  // The search is capped at 255 so it stays inside the buffer whatever length the library reports,
  // and the name ends at its first zero byte.
  const std::size_t len = ::strnlen(name, std::min<std::size_t>(std::size_t(name_len), 255));
  if (len == 0) return std::nullopt;
  Item item;
  item.name = std::string(name, len);
  // The call with a null buffer only asks for the size. The second call gets one byte more, as
  // room for a terminating zero, and the resize afterwards cuts the value back to its own length.
  const int size = get_value(c, item.name.c_str(), nullptr, 0);
  if (size <= 0) return std::nullopt;
  item.value.resize(std::size_t(size) + 1);
  const int got = get_value(c, item.name.c_str(), reinterpret_cast<char*>(item.value.data()),
                            size + 1);
  if (got <= 0) return std::nullopt;
  item.value.resize(std::size_t(std::min(got, size)));
  return item;
}

// APEv2 keeps the values of a multi-valued item apart with zero bytes.
std::string item_text(const std::vector<std::uint8_t>& value) {
  std::string text = utf8_lossy(ByteView(value));
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // "A\0B\0" becomes "A; B; " and, after the trim below, "A; B". The trim also takes a trailing
    // "; " that belonged to the value itself.
    if (ch == '\0') {
      out += "; ";
    } else {
      out += ch;
    }
  }
  while (out.ends_with("; ")) out.resize(out.size() - 2);
  return out;
}

void read_text_items(WavpackContext* c, AudioMetadata& md) {
  const int count = WavpackGetNumTagItems(c);
  for (int i = 0; i < count; ++i) {
    auto item = read_item(c, i, WavpackGetTagItemIndexed, WavpackGetTagItem);
    if (!item) continue;
    const std::string text = item_text(item->value);
    // Items with only blank text set no key, so they look the same as absent ones to callers.
    if (trim_unicode(text).empty()) continue;
    const std::string name = utf8_lossy(item->name);
    core::log::trace(kWavPackLogTarget, "WavPack read_metadata: tag '{}' ({} bytes)", name,
               item->value.size());
    // An iXML document stored as a tag item is unpacked into its own fields instead of being kept
    // as one long value. The name is matched in any letter case.
    if (ascii_upper(name) == "IXML") {
      parse_ixml(md, text);
    } else {
      md.set(tag_key_for_item(name), text);
    }
  }
}

void read_binary_items(WavpackContext* c, AudioMetadata& md) {
  const int count = WavpackGetNumBinaryTagItems(c);
  for (int i = 0; i < count; ++i) {
    auto item = read_item(c, i, WavpackGetBinaryTagItemIndexed, WavpackGetBinaryTagItem);
    if (!item) continue;
    const std::string name = utf8_lossy(item->name);
    core::log::trace(kWavPackLogTarget, "WavPack read_metadata: binary tag '{}' ({} bytes)", name,
               item->value.size());
    if (is_picture_item(name)) {
      ByteView image = picture_image(item->value);
      // The image is a view into the item, which ends with this iteration, so its bytes are copied
      // into the picture.
      md.pictures.push_back({sniff_picture_mime(image), "Cover Art",
                             std::vector<std::uint8_t>(image.begin(), image.end())});
      continue;
    }
    const std::string_view raw(reinterpret_cast<const char*>(item->value.data()),
                               item->value.size());
    // Other binary items are kept only if they hold readable text, and under their bare name
    // without the "TAG_" prefix.
    if (is_valid_utf8(raw) && !trim_unicode(raw).empty()) md.set(name, raw);
  }
}

void read_wrapper(WavpackContext* c, AudioMetadata& md) {
  const std::uint32_t header_len = WavpackGetWrapperBytes(c);
  if (header_len < 8) return;
  const std::uint8_t* data = WavpackGetWrapperData(c);
  if (!data) return;
  ByteView header(data, header_len);
  // The header is parsed before the seek below, while its pointer is current. The library appends
  // the trailer to the same wrapper buffer and may move it, so the pointer is fetched again
  // afterwards.
  parse_wrapper_metadata(header, md);

  // Chunks after the audio data (where many writers put bext and iXML) are
  // kept in the stream's last blocks; only a container header can have them.
  const bool riff = header_len >= 12 && (id_is(data, "RIFF") || id_is(data, "RF64") ||
                                         id_is(data, "BW64"));
  const bool form = header_len >= 12 && id_is(data, "FORM");
  if (!riff && !form) return;
  WavpackSeekTrailingWrapper(c);
  const std::uint32_t total = WavpackGetWrapperBytes(c);
  const std::uint8_t* all = WavpackGetWrapperData(c);
  // The trailer is what the buffer gained: with a 44-byte header and a total of 144, it is the 100
  // bytes from offset 44. No growth means nothing was stored after the audio.
  if (!all || total <= header_len) return;
  parse_wrapper_trailer(ByteView(all + header_len, total - header_len), form, md);
}

}  // namespace

// Matching ignores ASCII case, so "Date" and "YEAR" both give "TAG_Year". A name without a mapping
// keeps its stored spelling.
std::string tag_key_for_item(std::string_view item_name) {
  const std::string upper = ascii_upper(item_name);
  for (const auto& m : kReadNames)
    if (upper == m.item) return "TAG_" + std::string(m.key);
  return "TAG_" + std::string(item_name);
}

std::string item_name_for_tag_key(std::string_view key) {
  // The first four characters are dropped without checking that they are "TAG_", so callers test
  // the prefix first. The min keeps substr from throwing on a shorter key, which gives an empty
  // name.
  std::string_view name = key.substr(std::min<std::size_t>(4, key.size()));
  for (const auto& m : kWriteNames)
    if (name == m.key) return std::string(m.item);
  return std::string(name);
}

bool is_picture_item(std::string_view name) {
  return name == "APIC" || name == "Picture" || name.starts_with("Cover Art");
}

std::string sniff_picture_mime(ByteView d) {
  // Eight bytes are the length of the longest plain signature, PNG's; anything shorter is reported
  // as unknown.
  if (d.size() < 8) return "application/octet-stream";
  if (starts_with(d, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(d, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return "image/gif";
  // RIFF is a general container, so the form type at offset 8 must also match, or a WAV file would
  // pass as a picture.
  if (d.size() >= 12 && starts_with(d, "RIFF") && std::memcmp(d.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  // The length is given explicitly because the signature starts with a zero byte. Without it the
  // view would be empty and match any data.
  if (starts_with(d, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  return "application/octet-stream";
}

ByteView picture_image(ByteView item) {
  // Sniffing comes first because an image may hold an early zero byte itself: an icon starts with
  // one and would lose it to the prefix search.
  if (sniff_picture_mime(item) != "application/octet-stream") return item;
  // "cover.jpg\0" and the image: a short printable name, then a zero byte.
  const std::size_t limit = std::min<std::size_t>(item.size(), 256);
  for (std::size_t i = 0; i < limit; ++i) {
    // For "cover.jpg\0" the zero is at index 9, so the image starts at 10. A control byte before
    // any zero means there is no name, and the item is returned whole. The result is a view and
    // lives only as long as the item.
    if (item[i] == 0) return item.subspan(i + 1);
    if (item[i] < 0x20) break;
  }
  return item;
}

std::string_view picture_extension(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/x-icon") return "ico";
  return "bin";
}

// Names and values come back unconverted, multi-value zero bytes included, so that an unchanged
// item can be written back exactly.
std::vector<WavPackTagItem> read_wavpack_tag_items(WavpackContext* c) {
  std::vector<WavPackTagItem> out;
  const int text = WavpackGetNumTagItems(c);
  for (int i = 0; i < text; ++i)
    if (auto item = read_item(c, i, WavpackGetTagItemIndexed, WavpackGetTagItem))
      out.push_back({std::move(item->name), std::move(item->value), false});
  const int binary = WavpackGetNumBinaryTagItems(c);
  for (int i = 0; i < binary; ++i)
    if (auto item = read_item(c, i, WavpackGetBinaryTagItemIndexed, WavpackGetBinaryTagItem))
      out.push_back({std::move(item->name), std::move(item->value), true});
  return out;
}

// Needs a context whose trailer hasn't been fetched yet, because the wrapper length on entry is
// taken as the header's length. The header is copied out before the seek can move the library's
// buffer.
WavPackWrapper read_wavpack_wrapper(WavpackContext* c) {
  WavPackWrapper out;
  const std::uint32_t header_len = WavpackGetWrapperBytes(c);
  const std::uint8_t* data = WavpackGetWrapperData(c);
  if (!data || header_len == 0) return out;
  out.header.assign(data, data + header_len);
  WavpackSeekTrailingWrapper(c);
  const std::uint32_t total = WavpackGetWrapperBytes(c);
  const std::uint8_t* all = WavpackGetWrapperData(c);
  if (all && total > header_len) out.trailer.assign(all + header_len, all + total);
  return out;
}

AudioMetadata read_wavpack_metadata(WavpackContext* c) {
  AudioMetadata md;
  read_text_items(c, md);
  read_binary_items(c, md);
  // The clamp keeps the narrowing cast from wrapping: 70000 would become 65535 instead of 4464.
  md.channels = std::uint16_t(std::clamp(WavpackGetNumChannels(c), 0, 0xFFFF));
  md.sample_rate = WavpackGetSampleRate(c);
  md.bits_per_sample = std::uint16_t(std::clamp(WavpackGetBitsPerSample(c), 0, 0xFFFF));
  md.format_tag = 0xFFFF;
  read_wrapper(c, md);
  return md;
}

}  // namespace orvane::audio
