/*
 * Applies a position map to a cue sheet by copying the body and patching its big-endian 64-bit
 * fields in place. The walk goes track by track, each followed by its index points, and the copy
 * keeps its size, so pointers into it stay valid.
 */
#include "audio/container/flac_cuesheet.h"

namespace orvane::audio {

namespace {

// Catalog number (128), lead-in (8), flags and reserved bytes (259), track count (1).
constexpr std::size_t kHeaderBytes = 396;
// Offset (8), number (1), ISRC (12), flags and reserved bytes (14), index count (1).
constexpr std::size_t kTrackBytes = 36;
// Offset (8), number (1), reserved bytes (3).
constexpr std::size_t kIndexBytes = 12;

std::uint64_t be64_at(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void put_be64_at(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}

}  // namespace

std::vector<std::uint8_t> move_flac_cuesheet(std::span<const std::uint8_t> body, const FlacPositionMap& map) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < kHeaderBytes) return out;
  const std::size_t tracks = out[kHeaderBytes - 1];
  std::size_t at = kHeaderBytes;
  // The cursor moves only over records that fit, so it never passes the end and the subtraction
  // cannot wrap.
  for (std::size_t t = 0; t < tracks && out.size() - at >= kTrackBytes; ++t) {
    std::uint8_t* track = out.data() + at;
    // Kept because the field is overwritten next, while the index points below are still relative
    // to the old value.
    const std::uint64_t old_offset = be64_at(track);
    const std::uint64_t new_offset = map(old_offset);
    put_be64_at(track, new_offset);
    const std::size_t indices = track[kTrackBytes - 1];
    at += kTrackBytes;
    for (std::size_t i = 0; i < indices && out.size() - at >= kIndexBytes; ++i, at += kIndexBytes) {
      std::uint8_t* index = out.data() + at;
      // If the rate is halved, a track at 5000 moves to 2500. Its index at 588 is absolute 5588,
      // maps to 2794 and is stored as 294.
      const std::uint64_t moved = map(old_offset + be64_at(index));
      // Should the map place an index before its track, 0 is stored, as the unsigned difference
      // would wrap.
      put_be64_at(index, moved >= new_offset ? moved - new_offset : 0);
    }
  }
  return out;
}

void move_flac_cuesheets(std::vector<FlacMetadataBlock>& blocks, const FlacPositionMap& map) {
  for (auto& b : blocks)
    if (b.type == kFlacCuesheetBlock) b.data = move_flac_cuesheet(b.data, map);
}

}  // namespace orvane::audio
