// The check every decoder's output passes before anyone uses it: a sample
// that is not a finite number (NaN or an infinity) comes from a misread or
// damaged format, never from sound, and makes the file's decode an error.
#pragma once

#include <span>
#include <vector>

namespace orvane::audio {

inline constexpr const char* kNonFiniteSamples = "the decoded audio holds samples that are not finite numbers";

bool all_finite(std::span<const float> samples);
// Throws AudioError(kNonFiniteSamples) when a sample is NaN or infinite.
void check_finite_samples(std::span<const float> samples);
void check_finite_samples(const std::vector<std::vector<float>>& channels);

}  // namespace orvane::audio
