// The current waveform number: waveform tasks whose number is no longer
// current stop. The front end's `cancel_waveform` moves it on.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane::playback {

inline std::atomic<std::uint64_t> WAVEFORM_GENERATION{0};

}  // namespace orvane::playback
