// Parsers of the metadata blocks several containers share: the broadcast-wave
// "bext" block, the iXML document (a line-based reader of the layout the
// metadata XML writer produces, and of common iXML), and ID3 tags (version 2,
// or version 1 at the end of the data). They never fail: what they cannot
// read they skip, and they read only inside what they are given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/metadata/audio_metadata.h"
#include "audio/text_util.h"

namespace orvane::audio {

// The stamp the iXML reader puts into the embedder and coding-history keys.
inline constexpr std::string_view kEmbedderStamp = "Velcodex";

// A fixed-width text field: the bytes before its first NUL as UTF-8 with
// replacement, trimmed; nothing when empty.
std::optional<std::string> fixed_field_text(ByteView field);

void parse_bext(AudioMetadata& metadata, ByteView block);
void parse_ixml(AudioMetadata& metadata, std::string_view document);
void parse_id3(AudioMetadata& metadata, ByteView tag);

}  // namespace orvane::audio
