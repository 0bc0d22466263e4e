// Helpers of the audio tests: RIFF/WAVE bytes built chunk by chunk, files
// written into a test folder, external tools (sox, ffmpeg) run in it, and the
// text of the audio error a call throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s);
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
// Extensible fmt body (40 bytes) with the given sub-format tag.
Bytes fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits);
// "RIFF" size "WAVE" and the chunks, each padded to even length.
Bytes riff_wave(const std::vector<std::pair<std::string, Bytes>>& chunks);
void put_le16(Bytes& b, std::uint16_t v);
void put_le32(Bytes& b, std::uint32_t v);
void put_be16(Bytes& b, std::uint16_t v);
void put_be32(Bytes& b, std::uint32_t v);

void write_bytes(const std::filesystem::path& p, const Bytes& b);
Bytes read_bytes(const std::filesystem::path& p);

// Runs a shell command; returns its exit status.
int run(const std::string& command);
bool have_tool(const std::string& name);

// The message of the AudioError f throws, or "(no error)".
std::string error_of(const std::function<void()>& f);

}  // namespace orvane::test
