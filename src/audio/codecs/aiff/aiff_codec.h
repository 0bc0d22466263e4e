// The AIFF codec: "FORM"/"AIFF" files with big-endian integer PCM of 8, 16,
// 24 or 32 bits, and AIFF-C files of the uncompressed kinds ("NONE", "twos",
// little-endian "sowt", IEEE "fl32"/"fl64"). Float audio is written as AIFF-C
// "fl32", since plain AIFF has no float samples. Metadata lives in the text
// chunks ("NAME", "AUTH", "(c) ", "ANNO", "COMT"), "ID3 " and "iXML".
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/codecs/codec.h"
#include "audio/codecs/pcm_region.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/text_util.h"

namespace orvane::audio {

class AiffCodec final : public Codec {
 public:
  std::string_view name() const override { return "AIFF"; }
  void validate(ByteView bytes) const override;
  AudioDetails info(const std::string& path) const override;
  Bytes encode(const AudioBuffer* buffer) const override;
  AudioBuffer decode(ByteView bytes) const override;
  AudioBuffer decode_file(const std::string& path) const override;
  AudioMetadata read_metadata(const std::string& path) const override;
  AudioMetadata read_metadata_from_bytes(ByteView bytes) const override;
  void write_metadata(const std::string& path, const AudioMetadata& metadata) const override;
};

// The samples decode() gives, handed to `run` a run of frames at a time
// (after `start`) instead of gathered.
void decode_aiff_runs(ByteView bytes, const DecodedStart& start, const DecodedRun& run,
                      const DecodedStop& stop = {});

// Where the samples decode() gives lie in the file (the last "SSND" chunk,
// after its offset field), for readers that read a range of frames at a time.
// Throws the errors decode() throws before its first sample.
PcmRegion locate_aiff_pcm(ByteView bytes);

// The 80-bit extended sample rate of a "COMM" chunk as a whole rate, clamped
// to 0 .. 4294967295; and the ten bytes that store a rate.
std::uint32_t read_aiff_rate(std::span<const std::uint8_t, 10> bytes);
std::array<std::uint8_t, 10> write_aiff_rate(std::uint32_t rate);

// Calls visit(header, size, body) for each chunk after the FORM header, in
// file order, with `header` pointing at its 8-byte header and `body` the
// offset of its body; stops at the first chunk whose body runs past the end.
template <class Visit>
void for_each_whole_aiff_chunk(ByteView bytes, Visit&& visit) {
  const std::size_t n = bytes.size();
  std::size_t off = 12;
  while (n >= off + 8) {
    const std::uint8_t* h = bytes.data() + off;
    const std::uint64_t size = be32(h + 4);
    const std::size_t body = off + 8;
    if (size > n - body) break;
    visit(h, size, body);
    const std::uint64_t next = std::uint64_t(body) + size + (size & 1);
    if (next > n) break;
    off = std::size_t(next);
  }
}

}  // namespace orvane::audio
