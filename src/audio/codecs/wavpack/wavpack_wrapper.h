// The header "wrapper" a WavPack file stores: the RIFF/WAVE (or AIFF) header
// of the file it was made from, or the one this program generates. Reading
// takes metadata out of any shape ever stored (a full RIFF or RF64 header, a
// header of metadata chunks only, an AIFF FORM, or a bare XML document);
// writing builds a complete RIFF/WAVE header, so an unpacked file is a valid
// WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/metadata/audio_metadata.h"
#include "audio/text_util.h"

namespace orvane::audio {

// Metadata from the stored header: LIST INFO, bext, iXML and ID3 chunks of a
// RIFF header; iXML and ID3 chunks of an AIFF header; an embedded BWFXML
// document in anything else. Reads only inside the bytes; never fails.
void parse_wrapper_metadata(ByteView wrapper, AudioMetadata& metadata);
// The same for the chunks stored after the audio data (the trailing wrapper),
// a bare chunk list in the byte order of the header's container.
void parse_wrapper_trailer(ByteView trailer, bool big_endian, AudioMetadata& metadata);

// What the generated header describes.
struct WavHeaderLayout {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::Int16;
  std::uint32_t channel_mask = 0;
  std::uint64_t frames = 0;
};

struct WavHeader {
  std::vector<std::uint8_t> bytes;
  // The data chunk has odd length: its pad byte follows the audio.
  bool pad_after_data = false;
};

// "RIFF" (or "RF64" with a ds64 chunk when the sizes do not fit 32 bits),
// "WAVE", "fmt " (extensible above two channels), "fact" for float audio,
// the extra chunks in order, and the "data" chunk header with its size.
WavHeader build_wav_header(const WavHeaderLayout& layout,
                           const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>&
                               extra_chunks);

}  // namespace orvane::audio
