// FLAC frame headers as our encoder writes them (fixed block size): the
// frame number can be rewritten, with both checksums made again, so streams
// encoded in parts on several threads join into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::audio {

// CRC-8 (polynomial 0x07) of a frame header and CRC-16 (0x8005) of a frame.
std::uint8_t flac_crc8(std::span<const std::uint8_t> bytes);
std::uint16_t flac_crc16(std::span<const std::uint8_t> bytes);

// Appends `frame` (one whole fixed-block-size frame) to `out` with its frame
// number replaced by `number`. False when the bytes are not such a frame.
bool append_renumbered_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame,
                             std::uint32_t number);

}  // namespace orvane::audio
