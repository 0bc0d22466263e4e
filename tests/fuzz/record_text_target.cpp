/*
 * Sends one input through one group of text readers, picked by the first byte modulo 5: durations,
 * filename keys and paths, mount tables, SQLite URLs or JSON arguments. The results are discarded,
 * so an input fails only by crashing or by letting an exception escape.
 */
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/command_args.h"
#include "core/json_read.h"
#include "audio/split/split_names.h"
#include "database/sqlite_pool.h"
#include "fuzz_targets.h"
#include "platform/volumes.h"
#include "records/durations.h"
#include "records/filename_keys.h"
#include "core/path_names.h"
#include "records/settings.h"

namespace orvane::fuzz {

// Texts read from a Soundminer database or sent by the front end: the first
// byte picks the reader, the rest is its input.
int record_text(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      records::parse_duration_seconds(text);
      if (auto ms = records::parse_duration_ms(text)) records::format_duration_ms(*ms);
      break;
    }
    case 1: {
      records::Preferences prefs;
      // The empty tag makes the key code meet a tag of length zero between two ordinary ones.
      prefs.tags = {"AS-", "", " copy"};
      for (bool ignore : {false, true}) {
        prefs.ignore_filetype = ignore;
        records::compute_filename_key(text, true, true, prefs);
        records::compute_filename_key(text, true, false, prefs);
      }
      core::path_parent(text);
      core::path_starts_with(text, "/Volumes/SFX/");
      audio::parse_split_name(text);
      audio::normalized_path_key(text);
      platform::volume_root(text);
      core::lossy_utf8(text);
      break;
    }
    case 2:
      platform::MountTable::parse_mountinfo(text);
      break;
    case 3:
      // DbError is an accepted answer to a malformed URL; an exception of another type ends the
      // run.
      try {
        database::parse_sqlite_url("sqlite://" + text);
      } catch (const database::DbError&) {
      }
      break;
    default: {
      // Read as a call from the window is read, noting repeated members.
      core::RepeatedMembers repeated;
      auto value = core::read_json_noting_repeats(text, "args", repeated).value;
      // Text that is not JSON gives a discarded value, which stops here before the argument
      // readers.
      if (value.is_discarded()) break;
      try {
        records::parse_enabled(value);
      } catch (const core::ArgTypeError&) {
      }
      // Has its own try block, so the preferences are still read when parse_enabled rejects the
      // same value.
      try {
        records::parse_preferences(value);
      } catch (const core::ArgTypeError&) {
      }
      break;
    }
  }
  return 0;
}

}  // namespace orvane::fuzz
