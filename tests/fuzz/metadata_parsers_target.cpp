/*
 * Parses arbitrary bytes as bext, iXML, ID3 or all three into one metadata object, then writes it
 * as XML and reads it back twice. The run fails by trapping when the second and third documents
 * differ.
 */
#include <string>
#include <string_view>

#include "audio/metadata/metadata_parsers.h"
#include "audio/metadata/metadata_xml.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

int metadata_parsers(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A first byte of 7 gives 7 % 4 = 3, which runs all three parsers on the same bytes.
  std::uint8_t which = data[0] % 4;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  audio::AudioMetadata md;
  if (which == 0 || which == 3) audio::parse_bext(md, bytes);
  if (which == 1 || which == 3) audio::parse_ixml(md, audio::utf8_lossy(bytes));
  if (which == 2 || which == 3) audio::parse_id3(md, bytes);

  // The document we write reads back to the same document.
  std::string doc = audio::metadata_xml_document("WAV", md);
  audio::AudioMetadata back;
  audio::parse_ixml(back, doc);
  std::string again = audio::metadata_xml_document("WAV", back);
  audio::AudioMetadata back2;
  audio::parse_ixml(back2, again);
  // Compares from the second document on, so what the first round trip drops or normalizes does
  // not trap.
  if (audio::metadata_xml_document("WAV", back2) != again) __builtin_trap();
  return 0;
}

}  // namespace orvane::fuzz
