// The metadata XML document that codecs store where their container keeps
// iXML: a declaration, a root element named "{codec}XML", the iXML version
// line and the BEXT, ASWG, STEINBERG and USER sections. The line-based iXML
// reader reads the same layout back.
#pragma once

#include <string>
#include <string_view>

#include "audio/metadata/audio_metadata.h"

namespace orvane::audio {

// The four sections with every BEXT_, ASWG_, STEINBERG_ and USER_ key whose
// element name is a valid XML name. Never fails.
std::string metadata_xml_body(const AudioMetadata& metadata);
// The whole document with the root element "{codec_name}XML".
std::string metadata_xml_document(std::string_view codec_name, const AudioMetadata& metadata);
// An iXML document a file already holds with its BEXT, ASWG, STEINBERG and
// USER sections replaced by the metadata's; everything else it holds (a
// recorder's project, scene, take, tape, speed and track list, its version
// line) stays. `fresh` (the metadata's own document) when the old one has no
// root element to put the sections into.
std::string merged_metadata_xml(std::string_view existing, const AudioMetadata& metadata,
                                const std::string& fresh);
// Escapes text for element content; character and entity references already
// in the text are kept, so escaped text is not escaped twice. Characters XML
// cannot carry (control characters other than tab) are dropped.
std::string xml_escape(std::string_view text);
// Whether the text can be an element name.
bool is_xml_name(std::string_view name);

}  // namespace orvane::audio
