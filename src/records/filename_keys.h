// Filename keys: the name that copies of one sound share ("Door Slam copy.wav",
// "Door Slam.1.wav", "Door Slam AS-Reverb.wav" and the split set
// "Door Slam.L.wav" all give "Door Slam.wav"). The record builders compute it
// once per record; grouping by "Filename" and the Keep Order compare it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_record.h"
#include "records/settings.h"

namespace orvane::records {

// The key of the record's path under the switches; replaces `name_key`.
void filename_key(records::FileRecord& record, bool filename, bool audiosuite,
                  const Preferences& prefs);
std::string compute_filename_key(std::string_view path, bool filename, bool audiosuite,
                                 const Preferences& prefs);

// Where a name holds an AudioSuite tag: the first occurrence, after some
// text, of the first tag of the list that occurs there; npos when none does.
// A tag at the very start of a name is not a suffix (cutting there would
// leave no name), and an empty tag is no tag.
std::size_t audiosuite_tag_position(std::string_view name, const std::vector<std::string>& tags);
inline bool holds_audiosuite_tag(std::string_view name, const std::vector<std::string>& tags) {
  return audiosuite_tag_position(name, tags) != std::string_view::npos;
}

// The base name of a registered split-set first file, else none.
std::optional<std::string> split_set_base(std::string_view path);
bool is_split_set_member(std::string_view path);

}  // namespace orvane::records
