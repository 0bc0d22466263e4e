// WavPack metadata: the APEv2 tag's text items (names mapped to "TAG_" keys),
// its binary items (pictures), and the stored header wrapper, read from an
// open input; and the names under which keys and pictures are written back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audio/metadata/audio_metadata.h"
#include "audio/text_util.h"

struct WavpackContext;

namespace orvane::audio {

// Text items, binary items, format facts, then the header wrapper and the
// chunks stored after the audio. Unreadable items are skipped.
AudioMetadata read_wavpack_metadata(WavpackContext* context);

// The APEv2 items as stored, text and binary, in tag order.
struct WavPackTagItem {
  std::string name;
  std::vector<std::uint8_t> value;
  bool binary = false;
};
std::vector<WavPackTagItem> read_wavpack_tag_items(WavpackContext* context);

// The stored header wrapper and the bytes stored after the audio.
struct WavPackWrapper {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> trailer;
};
WavPackWrapper read_wavpack_wrapper(WavpackContext* context);

// The key an APEv2 text item name is read into ("TAG_Year" for DATE or YEAR,
// "TAG_" plus the stored name for names without a mapping).
std::string tag_key_for_item(std::string_view item_name);
// The item name a "TAG_" key is written under (the part after "TAG_", with
// Year, Track, Publisher and EncodingSettings renamed).
std::string item_name_for_tag_key(std::string_view key);

// Binary items that hold pictures: "APIC", "Picture" and every "Cover Art" name.
bool is_picture_item(std::string_view item_name);
// The image inside a binary picture item: the conventional "name.ext\0"
// prefix is dropped when present.
ByteView picture_image(ByteView item);
// The MIME type sniffed from image bytes.
std::string sniff_picture_mime(ByteView image);
// The file extension written in front of an image of this MIME type.
std::string_view picture_extension(std::string_view mime);

}  // namespace orvane::audio
