// The chunk edits of a downsample: sample positions and lengths stored in
// WAV and AIFF chunks rescaled from the old rate to the new one, the iXML
// FILE_SAMPLE_RATE element and the AIFF 80-bit rate rewritten. Each takes a
// chunk body and gives the new body (same length unless stated); none fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::audio {

using ByteSpan = std::span<const std::uint8_t>;

// min(floor((v * to + from / 2) / from), 4294967295): rounded half up, saturated.
std::uint32_t rescale_position(std::uint32_t v, std::uint32_t from, std::uint32_t to);
// The 64-bit form (broadcast-wave TimeReference): 128-bit arithmetic, low 64 bits kept.
std::uint64_t rescale_position64(std::uint64_t v, std::uint32_t from, std::uint32_t to);

// "cue ": each point's position and sample offset.
std::vector<std::uint8_t> rescale_cue_points(ByteSpan body, std::uint32_t from, std::uint32_t to);
// "smpl": the sample period set to the new rate's, each loop's start
// rescaled and its inclusive end moved to the frame before the rescaled
// frame after it, both kept inside the new `frames`.
std::vector<std::uint8_t> rescale_smpl_loops(ByteSpan body, std::uint32_t from, std::uint32_t to,
                                             std::uint64_t frames);
// "LIST" of type "adtl": the sample length of each "ltxt"; other lists unchanged.
std::vector<std::uint8_t> rescale_ltxt_lengths(ByteSpan body, std::uint32_t from, std::uint32_t to);
// AIFF "MARK": each marker's position.
std::vector<std::uint8_t> rescale_aiff_markers(ByteSpan body, std::uint32_t from, std::uint32_t to);
// "bext" of 346 bytes or more: its TimeReference; shorter ones unchanged.
std::vector<std::uint8_t> rescale_bext_time_reference(ByteSpan body, std::uint32_t from, std::uint32_t to);
// "fact" of 4 bytes or more: its sample count set to the new frame count.
std::vector<std::uint8_t> set_fact_frames(ByteSpan body, std::uint64_t frames);
// iXML: the text between the first <FILE_SAMPLE_RATE> and the first
// </FILE_SAMPLE_RATE> replaced by the rate (only when the opening tag comes
// first; otherwise the body unchanged). May change the length.
std::vector<std::uint8_t> rescale_ixml_sample_rate(ByteSpan body, std::uint32_t rate);
// The 80-bit extended float of an AIFF "COMM" rate.
std::array<std::uint8_t, 10> write_extended_rate(std::uint32_t rate);

}  // namespace orvane::audio
