// Saved analysis follows files that were moved or renamed with their folder:
// files of a search without saved rows under their path are matched with
// saved rows of the same size, time and name whose path is gone, and those
// rows are copied to the new paths in one transaction (the old rows deleted
// unless they lie on a drive that is not connected).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/file_signature.h"
#include "store/pool.h"

namespace orvane::store {

// Progress (done, total) over the found files.
using MovedFilesProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// The number of files followed. Throws SqliteError; nothing is written then.
std::uint64_t follow_moved_files(Pool& pool, const std::vector<store::FileSignature>& found,
                                 const MovedFilesProgress& progress);

}  // namespace orvane::store
