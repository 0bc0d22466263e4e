#include "audio/trim/marker_shift.h"

#include <algorithm>

#include "audio/text_util.h"

namespace orvane::audio {

namespace {

std::uint32_t moved32(std::uint32_t pos, const RegionList& regions) {
  return std::uint32_t(std::min<std::uint64_t>(map_trimmed_position(regions, pos), 0xFFFFFFFFu));
}



}  // namespace

std::vector<std::uint8_t> shift_wav_cue(std::span<const std::uint8_t> body, const RegionList& regions) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < 4) return out;
  const std::uint64_t count = le32(out.data());
  for (std::uint64_t i = 0; i < count && 4 + (i + 1) * 24 <= out.size(); ++i) {
    std::uint8_t* point = out.data() + 4 + i * 24;
    put_le32(point + 4, moved32(le32(point + 4), regions));    // dwPosition
    put_le32(point + 20, moved32(le32(point + 20), regions));  // dwSampleOffset
  }
  return out;
}

std::vector<std::uint8_t> shift_wav_smpl(std::span<const std::uint8_t> body, const RegionList& regions) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < 36) return out;
  const std::uint64_t loops = le32(out.data() + 28);
  for (std::uint64_t i = 0; i < loops && 36 + (i + 1) * 24 <= out.size(); ++i) {
    std::uint8_t* loop = out.data() + 36 + i * 24;
    put_le32(loop + 8, moved32(le32(loop + 8), regions));    // start
    put_le32(loop + 12, moved32(le32(loop + 12), regions));  // end
  }
  return out;
}

std::vector<std::uint8_t> shift_aiff_mark(std::span<const std::uint8_t> body, const RegionList& regions) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < 2) return out;
  const unsigned count = be16(out.data());
  std::size_t off = 2;
  for (unsigned i = 0; i < count && off + 7 <= out.size(); ++i) {
    std::uint8_t* marker = out.data() + off;
    put_be32(marker + 2, moved32(be32(marker + 2), regions));
    // id (2), position (4), then a Pascal string padded to an even length.
    const std::size_t text = 1 + std::size_t(marker[6]);
    off += 6 + text + (text & 1);
  }
  return out;
}

}  // namespace orvane::audio
