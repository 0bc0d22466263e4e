// Gathering the records of a folder search: the audio files found under the
// folders become the same FileRecords a database gives, in one group. File
// details saved in the saved audio data are reused while a file's size and
// time stay the same; other files are read through the codecs in parallel and
// their details saved in batches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "audio/audio_details.h"
#include "database/app_state.h"
#include "records/settings.h"

namespace orvane::search {

// One audio file found under the folders.
struct FoundFile {
  std::string path;           // as found
  std::string signature;      // absolute, NFC: the key of its saved data
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<std::string> split_partners;  // for the first file of a split set: the set, in channel order
};

// Walks the folders (hidden entries and safe folders left out, links not
// followed), registers split sets and leaves their partner files out. The
// files come in path order.
std::vector<FoundFile> find_folder_files(const std::vector<std::string>& folders, const records::Preferences& prefs);

// The record of one found file with details; its id is `position` + 1 (no
// folder-search record has id 0).
records::FileRecord folder_file_record(const FoundFile& file, const audio::AudioDetails& details, std::uint64_t position,
                              const records::Enabled& enabled, const records::Preferences& prefs);

// Fills db.records with one group holding a record per audio file found under
// `folders` (left as they were after a cancel). Throws with the failure's text.
void gather_folder_records(database::Database& db, const std::vector<std::string>& folders, const records::Enabled& enabled,
                           const records::Preferences& prefs, const core::AppHandle& app);

}  // namespace orvane::search
