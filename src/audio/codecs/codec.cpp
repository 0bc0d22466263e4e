/*
 * Encodes fully in memory before the file is written, so a throwing encode leaves it untouched,
 * and labels metadata XML with name().
 */
#include "audio/codecs/codec.h"

#include "audio/audio_error.h"
#include "audio/io/file_io.h"
#include "audio/metadata/metadata_xml.h"

namespace orvane::audio {

void Codec::encode_to_file(const AudioBuffer* buffer, const std::string& path) const {
  write_file_bytes(path, encode(buffer));
}

std::string Codec::metadata_xml(const AudioMetadata& metadata) const {
  return metadata_xml_document(name(), metadata);
}

}  // namespace orvane::audio
