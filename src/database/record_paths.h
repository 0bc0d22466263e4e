// The file paths of records of the open Soundminer database, by record id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"

namespace orvane::database {

// The `filepath` of every given id that has a record (ids without one give
// nothing); none when no database is open. Throws DbError for a record
// without a path.
std::optional<std::vector<std::string>> record_file_paths(const core::AppHandle& app,
                                                          const std::vector<std::uint64_t>& ids);

}  // namespace orvane::database
