// Metadata find and replace on the open Soundminer catalogue: one column of
// the record table searched for a literal text (with or without regard to
// ASCII letter case), and the text replaced in the records the user kept
// ticked. The three path columns (FilePath, Filename, Pathname) change as a
// unit, with Soundminer's folder list and path hashes kept in step.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::processing {

// What went wrong, so the front end can tell a busy catalogue from a
// read-only one.
enum class MetadataFailure { Refused, Query, Locked, Permission, Other };

class MetadataError : public std::runtime_error {
 public:
  MetadataError(std::string text, MetadataFailure kind) : std::runtime_error(std::move(text)), kind_(kind) {}
  MetadataFailure kind() const { return kind_; }

 private:
  MetadataFailure kind_;
};

enum class PathColumn { None, FilePath, Filename, Pathname };

// A column of the record table as the catalogue names it.
struct MetadataColumn {
  std::string name;  // the table's own spelling
  PathColumn path = PathColumn::None;
};

// Looks the name up among the record table's real columns without regard to
// ASCII letter case. Refuses unknown columns, the record id and other key
// columns, and Soundminer's internal columns (names beginning with "_").
MetadataColumn resolve_metadata_column(sqlite3* db, std::string_view name);

// Whether the record table has a column of that name (ASCII letter case aside).
bool record_table_has_column(sqlite3* db, std::string_view name);

// The record id the application knows records by, as an expression of the
// record table: its recid column, or the row id when it has none.
std::string record_id_column(sqlite3* db);

// The WHERE condition matching the find text (bound as the only parameter)
// in the column, literally; without case sensitivity ASCII letters fold.
std::string metadata_match_condition(const MetadataColumn& column, bool case_sensitive);

// Every non-overlapping occurrence of `find` replaced by `replacement`,
// literally, left to right; `find` must not be empty. Without case
// sensitivity only ASCII letters fold, as in the search.
std::string replace_literal(std::string_view text, std::string_view find, std::string_view replacement,
                            bool case_sensitive);

struct MetadataMatch {
  std::int64_t id = 0;
  std::optional<std::string> value;  // the column's value as text; none for NULL
};

// The records whose column holds the text, in the catalogue's order.
// `cancel` (when given) stops the query; the answer is then empty.
std::vector<MetadataMatch> find_metadata_matches(sqlite3* db, std::string_view find, const MetadataColumn& column,
                                                 bool case_sensitive);

struct PathChange {
  std::int64_t id = 0;
  std::string old_path, old_name, old_folder;
  std::string new_path, new_name, new_folder;
};

// The planned change of one record's path columns, or none when nothing
// changes. Paths are split on "/" only ("\" is an ordinary character in a
// file name here).
std::optional<PathChange> plan_path_change(std::int64_t id, std::string old_path, std::string old_name,
                                           std::string old_folder, PathColumn column, std::string_view find,
                                           std::string_view replacement, bool case_sensitive);

struct MetadataReplace {
  std::string find;
  std::string replacement;
  std::string column;
  bool case_sensitive = false;
  bool mark_dirty = false;
  std::optional<std::unordered_set<std::uint64_t>> ids;  // record ids (recid); none: every found record
};

struct ReplaceOutcome {
  std::uint64_t found = 0;    // matching records allowed by the ids
  std::uint64_t changed = 0;  // records written
};

// Replaces in one transaction (rows, folder list and path hashes together):
// on any failure nothing of it stays. Throws MetadataError.
ReplaceOutcome replace_metadata_in(sqlite3* db, const MetadataReplace& request);

}  // namespace orvane::processing
