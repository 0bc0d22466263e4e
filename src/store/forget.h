// Forgetting the saved rows of files that are gone: rows of files missing
// from connected drives are forgotten at once; files on drives that aren't
// connected are counted per drive and forgotten only when the user gives up
// those drives, after which the file is compacted.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/events.h"

namespace orvane::store {

struct OfflineRoot {
  std::string root, name;
  std::uint64_t count = 0;
};

struct ForgetMissingResult {
  std::uint64_t removed = 0;
  std::vector<OfflineRoot> offline;
  nlohmann::ordered_json to_json() const;
};

// Paths read per page.
inline constexpr std::int64_t kForgetPageSize = 20000;

// Throws StoreError ("Saved audio data is not available", database errors).
ForgetMissingResult orvan_forget_missing(const core::AppHandle& app, std::int64_t page_size = kForgetPageSize);
// Forgets the rows under the given drive roots, then VACUUMs; answers the
// `files` rows deleted. Every root must be the root of a drive that isn't
// connected; anything else ("", "/", a folder) is refused before deleting.
std::uint64_t orvan_finish_forget(const core::AppHandle& app, const std::vector<std::string>& roots);

}  // namespace orvane::store
