// A cheap check that a file is the one a saved row was made from, for saved
// data that follows a moved file: XXH3-128 over the signature's size and
// time and, for the file and each partner of its split set, its length and
// three blocks of its bytes (the first, the middle and the last 64 KiB; the
// whole file when it is smaller). Reading it costs three short reads a file,
// never a decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::store {

inline constexpr std::size_t kHashedBlockBytes = 64 * 1024;

// 16 bytes; none when a file can't be read.
std::optional<std::vector<std::uint8_t>> block_hash(const std::filesystem::path& path, std::uint64_t size,
                                                    std::int64_t mtime_ns);

}  // namespace orvane::store
