// Commands that join two subsystems over the records the user selected: the
// open Soundminer database gives their paths, the store forgets the saved
// analysis of those files.
#pragma once

#include <cstdint>
#include <vector>

#include "core/command_table.h"

namespace orvane::app {

// Clears the fingerprints, checksums and level outlines saved for the files
// of the given record ids; answers the `files` rows cleared. Throws
// StoreError ("orvan.sqlite is not available", "No database is open") or
// DbError.
std::uint64_t clear_selected_fingerprints(const core::AppHandle& app, const std::vector<std::uint64_t>& ids);

// clear_selected_fingerprints.
void register_record_commands(core::CommandTable& table);

}  // namespace orvane::app
