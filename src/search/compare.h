// Compare: marks the records of the open source that are also found in
// another source (a second Soundminer database or a set of folders), or, with
// `compare_missing`, those that are not found there. Records match on the
// search's match criteria, and, when "Duration" is one of them, on a duration
// within one millisecond.
#pragma once

#include <string>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "records/settings.h"

namespace orvane::search {

// The name shown while comparing: the other database's file name without
// ".sqlite", the one folder's last component, or "{n} folders".
std::string compare_label(const records::Enabled& enabled);

// Marks `records` (the open source, flattened) against `others`. Each marked
// record gets Compare and loses Keep.
void mark_compared_records(const core::AppHandle& app, std::vector<records::FileRecord>& records,
                           const std::vector<records::FileRecord>& others, const records::Enabled& enabled,
                           const records::Preferences& prefs);

// The Compare step of a search over `db`: loads the other source (sharing the
// search's cancel flag), marks the records and leaves one group per record.
// Never fails: a source that cannot be read only skips the marking.
void run_compare(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled, const records::Preferences& prefs);

}  // namespace orvane::search
