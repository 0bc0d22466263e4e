// Exporting the saved audio data to a file the user chooses: the store is
// closed while its file is copied (after its write-ahead log is folded in),
// the copy goes to a hidden file beside the target and is renamed over it
// only when complete, and the store is opened again before answering.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/events.h"

namespace orvane::store {

// Answers the size of the exported file; throws StoreError.
std::uint64_t orvan_export(const core::AppHandle& app, const std::filesystem::path& target);

}  // namespace orvane::store
