// The dual-mono strip at the container level: one channel of interleaved PCM
// kept byte for byte, and whole WAV and AIFF/AIFC files rewritten with one
// channel. The channels are measured again first and the strip is refused
// when they are not identical enough.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/container/pcm_samples.h"
#include "audio/multimono/dual_mono_analyzer.h"

namespace orvane::audio {

// The strip verdict: none when the channels are identical enough to drop all
// but `keep_channel`, else the refusal text.
std::optional<std::string> strip_refusal(const DualMonoStats& stats);

// The kept channel's bytes of every frame. Throws the refusal.
std::vector<std::uint8_t> strip_to_one_channel(std::span<const std::uint8_t> samples, std::size_t channels,
                                               const PcmLayout& layout, std::uint64_t frames,
                                               std::uint32_t sample_rate);

std::vector<std::uint8_t> strip_wav_to_mono(std::span<const std::uint8_t> file);
std::vector<std::uint8_t> strip_aiff_to_mono(std::span<const std::uint8_t> file);

}  // namespace orvane::audio
