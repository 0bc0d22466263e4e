// What a finished search carries beyond its own run: the outcome (the groups
// the duplicate search or the audio similarity stage found, copied before the
// Keep Order marked them) and the snapshot of the last successful search that
// the application state keeps for reranking and the assistant's tools.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "records/file_record.h"
#include "records/algorithm.h"
#include "records/settings.h"

namespace orvane::search {

struct EmptyOutcome {};

// How a duplicate search keeps its groups of copies: as full copies, or
// without their texts, which the caller moves in with `take_snapshot_texts`
// once it is done with the marked records (search/snapshot_texts.h). They are
// full copies anyway when two records share an id.
enum class SnapshotTexts { Copied, Deferred };

struct DuplicatesOutcome {
  records::RecordGroups groups;  // groups of two or more, in grouping order
  records::Enabled enabled;
  bool skip_file_check = false;  // the search's invalidpath switch was on
  // The groups' records are still without their texts, which the search
  // moves in from its marked records once its answer is written
  // (search/snapshot_texts.h).
  bool texts_pending = false;
};

struct AudioGroup {
  std::vector<records::FileRecord> members;
  std::vector<records::FileRecord> clips;
};

struct AudioOutcome {
  std::vector<AudioGroup> groups;
  records::Algorithm group_tag = records::Algorithm::Waveforms;  // SimilarAudio or Waveforms
};

using SearchOutcome = std::variant<EmptyOutcome, DuplicatesOutcome, AudioOutcome>;

// Immutable once built; shared by reference (readers keep their reference
// while a newer search replaces the one in the application state).
struct LastSearch {
  records::Preferences prefs;
  SearchOutcome outcome;
  // The extra column names the search read (a search of the open database);
  // none for a folder search.
  std::optional<std::set<std::string>> searched_columns;
  bool from_database = true;
  // The URL of the source the search ran on: readers that work with the open
  // source check that it is still the same one.
  std::string source_url;
};

}  // namespace orvane::search
