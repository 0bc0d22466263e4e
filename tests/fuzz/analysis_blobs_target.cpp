#include <span>
#include <stdexcept>

#include "analysis/fpz1.h"
#include "analysis/level_outline.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

namespace {
void check(bool ok) {
  if (!ok) throw std::logic_error("a decoded blob did not survive its own round trip");
}
}  // namespace

// Saved analysis blobs: the first byte picks the fingerprint decoder (even)
// or the level outline decoder (odd); whatever decodes is encoded again and
// must decode to the same value.
int analysis_blobs(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> blob(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto fp = analysis::decode_fingerprint_blob(blob);
    if (!fp) return 0;
    // An FPZ1 blob holds 8 distinct weak bits per frame, so it encodes again
    // (the unpacked form may hold repeated ones, which FPZ1 cannot).
    if (blob.size() >= 4 && blob[0] == 'F' && blob[1] == 'P' && blob[2] == 'Z' && blob[3] == '1') {
      auto again = analysis::decode_fingerprint_blob(analysis::encode_fpz1(*fp));
      check(again && again->subs == fp->subs && again->loud_words == fp->loud_words &&
            again->weak.bytes.size() == fp->weak.bytes.size());
    }
    analysis::truncate_weak_bits(fp->weak, data[0] % 9);
  } else {
    auto outline = analysis::decode_level_outline(blob);
    if (!outline) return 0;
    analysis::silent_gaps(outline->levels, -60.0f);
    if (outline->bands) {
      analysis::downsample_target_rate(*outline->bands, -90.0f);
      analysis::effective_bandwidth_khz(*outline->bands, -90.0f);
      analysis::AudioSummary s;
      s.levels = outline->levels;
      s.band_max = outline->bands->band_max;
      s.band_floor = outline->bands->band_floor;
      auto again = analysis::decode_level_outline(analysis::encode_level_outline(s));
      check(again && again->levels == s.levels && again->bands && again->bands->band_max == s.band_max);
    }
  }
  return 0;
}

}  // namespace orvane::fuzz
