// The source picker: one flow in which the user chooses a Soundminer database
// file or one or more folders of audio files. GTK choosers pick either files
// or folders, so the file chooser offers a "Choose Folders…" button that
// continues in a folder chooser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace orvane::shell {

inline constexpr const char* kDefaultPickerMessage =
    "Choose a Soundminer database, or folders of audio files to search";

// Runs the choosers on the main thread; none when the user cancelled.
std::optional<std::vector<std::string>> run_source_picker(const std::optional<std::string>& start,
                                                          const std::optional<std::string>& message);

// pick_search_source: a task that hands the choosers to the main thread.
void register_source_picker(core::CommandTable& table);

}  // namespace orvane::shell
