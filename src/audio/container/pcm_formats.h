// The sample layout of a WAV "fmt " chunk and of an AIFF/AIFC "COMM" chunk as
// the chunk-level conversions (silence trim, dual-mono strip) read them, with
// their refusal texts, and the container checks they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/container/chunks.h"
#include "audio/container/pcm_samples.h"

namespace orvane::audio {

struct WavPcmFormat {
  std::uint16_t tag = 0;     // after resolving the extensible sub-format
  std::uint16_t stored_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::size_t width = 0;  // bytes per sample
  PcmLayout layout;
};

struct AiffPcmFormat {
  bool aifc = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_frames = 0;
  std::uint16_t bits = 0;
  std::uint32_t sample_rate = 0;
  std::size_t width = 0;  // bytes per sample
  PcmLayout layout;
};

// The first chunk with the id, or null.
const ChunkView* find_chunk(const std::vector<ChunkView>& chunks, const char (&id)[5]);
std::size_t count_chunks(const std::vector<ChunkView>& chunks, const char (&id)[5]);

// "Not a RIFF/WAVE file" unless the bytes start a RIFF/WAVE container.
void check_riff_wave(std::span<const std::uint8_t> bytes);
// The first "fmt " chunk's layout: "Missing fmt chunk", "fmt chunk too small",
// "Unsupported channel layout ({} channels)" (also below min_channels),
// "Unsupported WAV format {} with {} bytes/sample".
WavPcmFormat read_wav_pcm_format(const std::vector<ChunkView>& chunks, unsigned min_channels);

// "Not an IFF FORM file" / "Not an AIFF/AIFC file"; true for AIFC.
bool check_aiff_form(std::span<const std::uint8_t> bytes);
// The first "COMM" chunk's layout: "Missing COMM chunk", "COMM chunk too small",
// "Unsupported AIFF layout ({} channels, {} bits)" (also below min_channels),
// "Unsupported AIFC compression {}".
AiffPcmFormat read_aiff_pcm_format(const std::vector<ChunkView>& chunks, bool aifc, unsigned min_channels);

// The sound data of an "SSND" body: the header length min(offset + 8, size).
// "SSND chunk too small" below 8 bytes.
std::size_t ssnd_header_length(std::span<const std::uint8_t> body);

}  // namespace orvane::audio
