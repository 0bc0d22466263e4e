// Filename keys: the name that copies of one sound share ("Door Slam copy.wav",
// "Door Slam.1.wav", "Door Slam AS-Reverb.wav" and the split set
// "Door Slam.L.wav" all give "Door Slam.wav"). The record builders compute it
// once per record; grouping by "Filename" and the Keep Order compare it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/file_record.h"
#include "records/settings.h"

namespace orvane::search {

// The key of the record's path under the switches; replaces `name_key`.
void filename_key(database::FileRecord& record, bool filename, bool audiosuite,
                  const Preferences& prefs);
std::string compute_filename_key(std::string_view path, bool filename, bool audiosuite,
                                 const Preferences& prefs);

// The base name of a registered split-set first file, else none.
std::optional<std::string> split_set_base(std::string_view path);
bool is_split_set_member(std::string_view path);

}  // namespace orvane::search
