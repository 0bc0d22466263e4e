// Choosing the record to keep in a group of copies: the group is ranked by the
// Keep Order, every record gets the sentence the front end shows as its
// reason, duplicates are tagged with their kind and lose Keep, and copies whose
// drive is not connected are never picked out.
#pragma once

#include <string>
#include <vector>

#include "records/file_record.h"
#include "records/algorithm.h"
#include "search/keep_order.h"
#include "records/settings.h"

namespace orvane::search {

// The reason text of the keeper, from its comparison with the second record.
std::optional<std::string> keeper_reason(const records::Preferences& prefs, const records::FileRecord& keeper,
                                         const KeepComparison& c);
// The reason text of another record, from the keeper's comparison with it.
std::optional<std::string> other_reason(const records::Preferences& prefs, const records::FileRecord& keeper,
                                        const records::FileRecord& other, const KeepComparison& c);

// Sorts the records by the Keep Order (stable) and writes every `why`.
void assign_keep_reasons(const records::Preferences& prefs, std::vector<records::FileRecord>& records);

// Tags every record of a sorted list with its kind of duplicate (Basic,
// SimilarFilename or Tags); tagged records after the first lose Keep.
void tag_duplicate_kinds(std::vector<records::FileRecord>& records, const std::vector<std::string>& tags,
                         bool filename, bool audiosuite);

// What the search asked of the marking of a group of copies.
struct DuplicateGroupOptions {
  bool similar_filenames = false;  // the similar-filename search is on
  bool audiosuite_tags = false;    // the AudioSuite tags search is on
  // The gathering's missing-file check stands (the search's invalid-path
  // switch was on): the files are not looked at again.
  bool skip_file_check = false;
};

// Ranks, tags and explains one group of two or more copies; returns it
// reordered: the available copies, then the missing ones, then the offline ones
// (or, with nothing available, the offline ones then the missing ones).
std::vector<records::FileRecord> process_duplicate_group(std::vector<records::FileRecord> group,
                                                          const records::Preferences& prefs,
                                                          const DuplicateGroupOptions& options);

// Orders and tags one group of the audio comparison: the members, then the
// clips, each ranked by the Keep Order; only the first record keeps Keep.
std::vector<records::FileRecord> mark_similarity_group(std::vector<records::FileRecord> members,
                                                        std::vector<records::FileRecord> clips,
                                                        records::Algorithm group_tag, const records::Preferences& prefs);

}  // namespace orvane::search
