/*
 * Turns the format chunk of a WAV or AIFF file into a PcmLayout that the sample reader and writer
 * can use. The container check comes first, then the chunk list is searched for the format chunk;
 * for AIFF, the check's result tells the COMM reader whether a compression id follows. Unsupported
 * input is refused by throwing AudioError.
 */
#include "audio/container/pcm_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "audio/audio_error.h"
#include "audio/text_util.h"

namespace orvane::audio {

// The pointer refers into the given vector, so it is good only while that vector lives and is not
// modified.
const ChunkView* find_chunk(const std::vector<ChunkView>& chunks, const char (&id)[5]) {
  for (const auto& c : chunks)
    if (id_is(c.id.data(), id)) return &c;
  return nullptr;
}

std::size_t count_chunks(const std::vector<ChunkView>& chunks, const char (&id)[5]) {
  return std::size_t(std::count_if(chunks.begin(), chunks.end(), [&](const ChunkView& c) { return id_is(c.id.data(), id); }));
}

void check_riff_wave(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !id_is(bytes.data(), "RIFF") || !id_is(bytes.data() + 8, "WAVE"))
    throw AudioError("Not a RIFF/WAVE file");
}

WavPcmFormat read_wav_pcm_format(const std::vector<ChunkView>& chunks, unsigned min_channels) {
  const ChunkView* fmt_chunk = find_chunk(chunks, "fmt ");
  if (!fmt_chunk) throw AudioError("Missing fmt chunk");
  auto b = fmt_chunk->data;
  if (b.size() < 16) throw AudioError("fmt chunk too small");
  WavPcmFormat f;
  f.stored_tag = f.tag = le16(b.data());
  f.channels = le16(b.data() + 2);
  f.sample_rate = le32(b.data() + 4);
  f.block_align = le16(b.data() + 12);
  // In the extensible form the sub-format GUID starts at byte 24, and its first two bytes carry
  // the plain format tag. A shorter chunk keeps 0xFFFE and is refused below.
  if (f.tag == 0xFFFE && b.size() >= 40) f.tag = le16(b.data() + 24);
  // The zero test on channels comes before the remainder, which would otherwise divide by zero
  // when min_channels is 0.
  if (f.channels == 0 || f.channels < min_channels || f.block_align == 0 || f.block_align % f.channels != 0)
    throw AudioError(fmt::format("Unsupported channel layout ({} channels)", f.channels));
  // Width comes from the block alignment, not the stored bit depth: a stereo block of 6 bytes
  // gives 3 bytes per sample.
  f.width = f.block_align / f.channels;
  f.layout.little_endian = true;
  if (f.tag == 3 && f.width == 4) {
    f.layout.kind = PcmKind::F32;
    f.layout.bytes = 4;
  } else if (f.tag == 3 && f.width == 8) {
    f.layout.kind = PcmKind::F64;
    f.layout.bytes = 8;
  } else if (f.tag == 1 && f.width >= 1 && f.width <= 4) {
    f.layout.kind = PcmKind::Int;
    f.layout.bytes = f.width;
    // One-byte WAV samples are unsigned around 128; wider integers are signed.
    f.layout.unsigned8 = f.width == 1;
  } else {
    throw AudioError(fmt::format("Unsupported WAV format {} with {} bytes/sample", f.tag, f.width));
  }
  return f;
}

bool check_aiff_form(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !id_is(bytes.data(), "FORM")) throw AudioError("Not an IFF FORM file");
  if (id_is(bytes.data() + 8, "AIFF")) return false;
  if (id_is(bytes.data() + 8, "AIFC")) return true;
  throw AudioError("Not an AIFF/AIFC file");
}

AiffPcmFormat read_aiff_pcm_format(const std::vector<ChunkView>& chunks, bool aifc, unsigned min_channels) {
  const ChunkView* comm = find_chunk(chunks, "COMM");
  if (!comm) throw AudioError("Missing COMM chunk");
  auto b = comm->data;
  // AIFC adds a four-byte compression id at offset 18, hence the larger minimum.
  if (b.size() < 18 || (aifc && b.size() < 22)) throw AudioError("COMM chunk too small");
  AiffPcmFormat f;
  f.aifc = aifc;
  const unsigned channels = be16(b.data());
  f.sample_frames = be32(b.data() + 2);
  const unsigned bits = be16(b.data() + 6);
  if (channels < std::max(1u, min_channels) || channels > 32767 || bits < 1 || bits > 32)
    throw AudioError(fmt::format("Unsupported AIFF layout ({} channels, {} bits)", channels, bits));
  f.channels = std::uint16_t(channels);
  f.bits = std::uint16_t(bits);
  double rate = std::round(read_extended_rate(b.subspan<8, 10>()));
  if (!(rate >= 1.0)) rate = 1.0;  // NaN and below 1
  // Both limits must be applied before the cast, since converting a double outside the integer's
  // range is undefined.
  if (rate > 4294967295.0) rate = 4294967295.0;
  f.sample_rate = std::uint32_t(rate);
  // Bit depths round up to whole bytes: 12 bits take 2 and 20 bits take 3.
  f.width = (std::size_t(f.bits) + 7) / 8;
  f.layout.kind = PcmKind::Int;
  f.layout.little_endian = false;
  f.layout.bytes = f.width;
  if (aifc) {
    const std::uint8_t* c = b.data() + 18;
    // These ids keep the big-endian integer layout set above, so the branch is empty.
    if (id_is(c, "NONE") || id_is(c, "twos") || id_is(c, "in24") || id_is(c, "in32")) {
    } else if (id_is(c, "sowt") || id_is(c, "23ni") || id_is(c, "42ni")) {
      f.layout.little_endian = true;
    } else if (id_is(c, "fl32") || id_is(c, "FL32")) {
      f.layout.kind = PcmKind::F32;
      // For float data the compression id decides the width, replacing the one derived from the
      // bit depth.
      f.layout.bytes = f.width = 4;
    } else if (id_is(c, "fl64") || id_is(c, "FL64")) {
      f.layout.kind = PcmKind::F64;
      f.layout.bytes = f.width = 8;
    } else {
      throw AudioError(fmt::format("Unsupported AIFC compression {}", utf8_lossy(b.subspan(18, 4))));
    }
  }
  return f;
}

std::size_t ssnd_header_length(std::span<const std::uint8_t> body) {
  if (body.size() < 8) throw AudioError("SSND chunk too small");
  // The sum is made in 64 bits because an offset near the 32-bit limit would wrap. An offset past
  // the end gives the whole body as header, leaving no sound data.
  return std::size_t(std::min<std::uint64_t>(std::uint64_t(be32(body.data())) + 8, body.size()));
}

}  // namespace orvane::audio
