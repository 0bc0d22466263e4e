// The stored form of a fingerprint, "FPZ1": the magic, the sub-fingerprint
// count, and a raw deflate stream of the sub-fingerprints and weak-bit masks
// (each XOR the previous frame's), the order of each frame's three weakest
// bits, and the loud-frame bits. The decoder also reads the older unpacked
// form. A damaged blob is never an error, only unusable, and decoding never
// allocates for more than the blob can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "store/file_signature.h"
#include "analysis/fingerprint.h"

namespace orvane::analysis {

// Saved fingerprints with fewer loud frames than this are not used.
inline constexpr std::uint64_t kMinLoudFrames = 20;
// The `fingerprint_version` stored beside every fingerprint.
inline constexpr std::int64_t kFingerprintVersion = 3;

std::vector<std::uint8_t> encode_fpz1(const AudioFingerprint& fp);

// The fingerprint of a saved blob (FPZ1 or the unpacked form), with its 8
// weak bits per frame; none when the blob is damaged. Loud frames not checked.
std::optional<AudioFingerprint> decode_fingerprint_blob(std::span<const std::uint8_t> blob);

// The bytes in little-endian groups of 8 (a short last group zero-filled).
std::vector<std::uint64_t> bytes_to_words(std::span<const std::uint8_t> bytes);
// Little-endian groups of 4, each the running XOR of the groups so far; a
// trailing partial group is ignored.
std::vector<std::uint32_t> xor_undelta_u32(std::span<const std::uint8_t> bytes);

struct NotSaved {};
struct Unusable {};
using SavedFingerprint = std::variant<NotSaved, Unusable, AudioFingerprint>;

// The saved fingerprint of one file: not saved without an entry for its key,
// unusable for an entry without a blob, a damaged blob or fewer than 20 loud
// frames; else the fingerprint with its weak bits cut to k.
SavedFingerprint saved_fingerprint(
    const std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>>& saved,
    const store::FileSignature& signature, std::uint64_t k);

// The same for every position (an index into the signatures; a position
// without a signature or past their end is not saved), in parallel;
// the results in the positions' order.
std::vector<std::pair<std::uint64_t, SavedFingerprint>> load_saved_fingerprints(
    const std::vector<std::uint64_t>& positions,
    const std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>>& saved,
    const std::vector<std::optional<store::FileSignature>>& signatures, std::uint64_t k);

}  // namespace orvane::analysis
