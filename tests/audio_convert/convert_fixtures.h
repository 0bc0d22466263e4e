// Fixtures of the conversion tests: WAV and AIFF/AIFC files built sample by
// sample, and the chunk bodies of a written file looked up by id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_fixtures.h"  // Bytes, riff_wave, fmt_body, write_bytes, read_bytes, run

namespace orvane::test {

using Chunks = std::vector<std::pair<std::string, Bytes>>;

// n integer samples of a sine of the given amplitude (period about 126 samples).
std::vector<std::int64_t> wave(std::size_t n, std::int64_t amp);
// Interleaved little-endian integers of `bytes` width, frame after frame.
Bytes pcm_le(const std::vector<std::vector<std::int64_t>>& channels, int bytes);
// Interleaved IEEE single floats.
Bytes pcm_f32(const std::vector<std::vector<float>>& channels, bool little_endian);

// A WAV of integer PCM with "fmt " and "data" (plus chunks before and after the data).
Bytes wav_pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data,
              const Chunks& before = {}, const Chunks& after = {});

Bytes extended_rate(double rate);
// "FORM" size type then the chunks (big-endian sizes).
Bytes form(const std::string& type, const Chunks& chunks);
Bytes aiff_comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, double rate,
                const std::string& compression = "");
Bytes ssnd(const Bytes& sound);

// The first chunk of that id in a RIFF (little-endian) or FORM (big-endian) file.
Bytes chunk_body(const Bytes& file, const std::string& id, bool big_endian);
std::vector<std::string> chunk_ids(const Bytes& file, bool big_endian);

std::uint32_t le32_at(const Bytes& b, std::size_t off);
std::uint16_t le16_at(const Bytes& b, std::size_t off);
std::int64_t le_int_at(const Bytes& b, std::size_t off, int bytes);

// Entries of a folder (names), sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

}  // namespace orvane::test
