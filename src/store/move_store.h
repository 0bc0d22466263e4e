// Moving the saved audio data to another folder, switching to the store file
// found there, replacing it (the old one goes to the Trash), or starting a
// new store there; the folder is recorded in the location file.
#pragma once

#include <filesystem>
#include <optional>

#include "core/events.h"

namespace orvane::store {

// `folder` none means the default folder. Throws StoreError; the caller
// answers gather_orvan_info afterwards.
void orvan_move(const core::AppHandle& app, const std::optional<std::filesystem::path>& folder, bool use_existing,
                bool replace);

}  // namespace orvane::store
