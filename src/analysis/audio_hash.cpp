/*
 * Hashes audio piece by piece through one streaming XXH3 state, which is reset at construction,
 * extended by feed and read by digest. How the samples are split over calls doesn't change the
 * result, but their order does. Reading a digest leaves the state as it was, so feeding can go on
 * afterwards.
 */
#include "analysis/audio_hash.h"

#include <fmt/format.h>
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The updates run on the widest vector unit the processor has; the hash is
// the same on every one.
#include <xxh_x86dispatch.h>
#endif

#include <bit>
#include <cstring>
#include <stdexcept>

namespace orvane::analysis {

static_assert(std::endian::native == std::endian::little, "samples are hashed as little-endian bytes");

struct AudioHasher::State {
  XXH3_state_t* state = XXH3_createState();
  ~State() { XXH3_freeState(state); }
};

// Zero padding keeps the halves apart: high 1 and low 255 give 000000000000000100000000000000ff.
std::string AudioHash::hex() const { return fmt::format("{:016x}{:016x}", high, low); }

AudioHasher::AudioHasher() : s_(std::make_unique<State>()) {
  // A failed allocation is caught before the reset could use the null pointer.
  if (!s_->state || XXH3_128bits_reset(s_->state) != XXH_OK) throw std::bad_alloc();
}
// Defaulted here because unique_ptr needs the complete State to delete it.
AudioHasher::~AudioHasher() = default;
AudioHasher::AudioHasher(AudioHasher&&) noexcept = default;
AudioHasher& AudioHasher::operator=(AudioHasher&&) noexcept = default;

void AudioHasher::feed(std::uint32_t sample_rate, std::uint32_t channels, std::span<const float> interleaved) {
  // An empty first call still writes the header.
  if (!started_) {
    std::uint32_t header[2] = {sample_rate, channels};
    XXH3_128bits_update(s_->state, header, sizeof header);
    started_ = true;
  }
  if (!interleaved.empty()) XXH3_128bits_update(s_->state, interleaved.data(), interleaved.size_bytes());
}

AudioHash AudioHasher::digest() const {
  const XXH128_hash_t h = XXH3_128bits_digest(s_->state);
  return {h.high64, h.low64};
}

}  // namespace orvane::analysis
