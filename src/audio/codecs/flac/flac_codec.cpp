// FLAC validation and details: the STREAMINFO fields and the first
// "description" or "comment" of a VORBIS_COMMENT block, found by walking the
// block headers of the mapped file; pictures and padding are stepped over.
#include "audio/codecs/flac/flac_codec.h"

#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/io/mapped_file.h"

namespace orvane::audio {

namespace {

constexpr std::size_t kMaxDescriptionComment = 1024;

std::uint32_t be24(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// The first non-empty "description" or "comment" value of a VORBIS_COMMENT
// body; nothing when the block holds none or is malformed.
std::optional<std::string> description_of(ByteView block) {
  const std::size_t n = block.size();
  if (n < 4) return std::nullopt;
  const std::uint64_t vendor = le32(block.data());
  if (vendor > n - 4) return std::nullopt;
  std::size_t pos = 4 + std::size_t(vendor);
  if (n - pos < 4) return std::nullopt;
  const std::uint32_t count = le32(block.data() + pos);
  pos += 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (n - pos < 4) return std::nullopt;
    const std::uint32_t len = le32(block.data() + pos);
    pos += 4;
    if (len == 0 || len > kMaxDescriptionComment) {
      // Passed over unexamined; a length past the end ends the search.
      if (len > n - pos) return std::nullopt;
      pos += len;
      continue;
    }
    if (len > n - pos) return std::nullopt;
    std::string comment = utf8_lossy(block.subspan(pos, len));
    pos += len;
    const auto eq = comment.find('=');
    if (eq == std::string::npos) continue;
    const std::string field = to_lower_unicode(std::string_view(comment).substr(0, eq));
    if (field != "description" && field != "comment") continue;
    std::string_view value = trim_unicode(std::string_view(comment).substr(eq + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

SampleFormat flac_sample_format(unsigned bits) {
  if (bits == 8) return SampleFormat::Int8;
  if (bits <= 16) return SampleFormat::Int16;
  if (bits <= 24) return SampleFormat::Int24;
  return SampleFormat::Int32;
}

void FlacCodec::validate(ByteView bytes) const {
  if (bytes.size() < 4) throw AudioError("File too small to be a valid FLAC");
  if (std::memcmp(bytes.data(), "fLaC", 4) != 0)
    throw AudioError("Not a valid FLAC file: Missing fLaC marker");
}

AudioDetails flac_details_from_bytes(ByteView bytes) {
  FlacCodec().validate(bytes);
  const std::size_t n = bytes.size();
  std::uint32_t rate = 0;
  std::optional<std::uint16_t> channels;
  std::uint16_t bits = 0;
  std::uint64_t total = 0;
  std::optional<std::string> description;
  std::size_t pos = 4;
  for (;;) {
    if (pos > n || n - pos < 4) throw_end_of_data();
    const std::uint8_t* h = bytes.data() + pos;
    const bool last = (h[0] & 0x80) != 0;
    const std::uint8_t type = h[0] & 0x7F;
    const std::size_t len = be24(h + 1);
    pos += 4;
    if (type == 0) {
      if (len < 34) throw AudioError("Invalid STREAMINFO block size");
      if (n - pos < len) throw_end_of_data();
      const std::uint8_t* s = bytes.data() + pos;
      rate = (std::uint32_t(s[10]) << 12) | (std::uint32_t(s[11]) << 4) | (s[12] >> 4);
      channels = std::uint16_t(((s[12] >> 1) & 0x07) + 1);
      bits = std::uint16_t((((s[12] & 0x01) << 4) | (s[13] >> 4)) + 1);
      total = (std::uint64_t(s[13] & 0x0F) << 32) | be32(s + 14);
    } else if (type == 4 && !description) {
      if (n - pos < len) throw_end_of_data();
      description = description_of(bytes.subspan(pos, len));
    }
    // Positions stay far below any overflow: a block is at most 16 MiB.
    pos += len;
    if (last) break;
  }
  if (rate == 0 || !channels) throw AudioError("Invalid FLAC STREAMINFO data");
  AudioDetails d;
  d.duration = format_duration(total == 0 ? 0.0 : double(total) / double(rate));
  d.description = description.value_or("");
  d.sample_rate = rate;
  d.channels = *channels;
  d.bits_per_sample = bits;
  return d;
}

AudioDetails FlacCodec::info(const std::string& path) const {
  MappedFile map(path);
  return flac_details_from_bytes(map.bytes());
}

AudioBuffer FlacCodec::decode_file(const std::string& path) const {
  MappedFile map(path);
  map.will_read(0, map.bytes().size());
  return decode(map.bytes());
}

}  // namespace orvane::audio
