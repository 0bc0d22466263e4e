// The safety copy of a Soundminer database: a consistent copy beside the
// source, named after it with a tag ("Library.sqlite" with the tag "thinned"
// gives "Library_thinned.sqlite"), that the run then works on while the source
// stays untouched.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::processing {

// A failed copy: the text, and whether it came from a lack of rights.
class SafetyCopyError : public std::runtime_error {
 public:
  SafetyCopyError(std::string text, bool permission) : std::runtime_error(std::move(text)), permission_(permission) {}
  bool permission() const { return permission_; }

 private:
  bool permission_;
};

// The copy's path: the last ".sqlite" of the file name becomes
// "_{tag}.sqlite"; a name without it gets "_{tag}" before its extension.
// Throws SafetyCopyError for a tag that cannot be part of a file name (empty,
// or holding "/", a control character, or only dots).
std::string safety_copy_path(std::string_view source, std::string_view tag);

// Copies the database at the source path to the copy's path with SQLite's
// online backup (a consistent copy also while the source has a write-ahead
// log), written under a temporary name and then renamed over any earlier copy,
// whose stale "-wal" and "-shm" files are removed first. Refuses a copy path
// that names the source itself. Answers the copy's path.
std::string make_safety_copy(std::string_view source, std::string_view tag);

}  // namespace orvane::processing
