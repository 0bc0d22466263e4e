// Putting the store back after a transfer had it out of the state.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/events.h"

namespace orvane::store {

// Opens the store file again and puts it into the state; a failure is logged
// as "Couldn't reopen saved audio data after the {what}: {}" and the state
// stays empty for the next user to reopen.
void reopen_after_transfer(const core::AppHandle& app, const std::filesystem::path& db, std::string_view what);

// Makes sure nothing of the store is left only in its write-ahead log; throws
// StoreError when the log can't be folded into the file (another program
// holding the store open).
void fold_write_ahead_log(const std::filesystem::path& db);

}  // namespace orvane::store
