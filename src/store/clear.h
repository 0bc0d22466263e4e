// Throwing saved analysis away so the next search computes it again: the
// whole store (moved to the Trash and started afresh) or the fingerprints,
// checksums and level outlines of the files behind selected records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/events.h"

namespace orvane::store {

// Trashes the store and opens a fresh one at the same path; throws
// StoreError. The caller answers with gather_orvan_info.
void clear_fingerprints(const core::AppHandle& app);
// Clears the fingerprints, checksums and level outlines of the files at the
// given paths (as the caller's records name them); answers the `files` rows
// cleared. Throws StoreError.
std::uint64_t clear_saved_analysis_of(const core::AppHandle& app, const std::vector<std::string>& paths);

}  // namespace orvane::store
