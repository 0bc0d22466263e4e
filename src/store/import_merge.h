// Merging the rows of one store file (the source, attached read-only as
// "src") into another (the target, "main") in one transaction, in row-id
// ranges so it can report progress and be cancelled. The rows of the store in
// use win whichever file is the target; the resets of later migrations are
// replayed on rows of an older source. Files from elsewhere are read with
// SQLite's defensive settings and refused when they hold triggers or views.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "store/sqlite.h"

namespace orvane::store {

namespace fs = std::filesystem;

inline constexpr const char* kNotStoreText = "This file isn't Orvane saved audio data.";
// The largest text or blob a merge reads from another file.
inline constexpr int kMaxImportedValueBytes = 64 * 1024 * 1024;

using SourceColumns = std::map<std::string, std::set<std::string>>;

// "CASE WHEN {conditions joined by OR} THEN NULL ELSE {column} END", or the
// column alone without conditions.
std::string reset_expression(const std::string& column, const std::vector<std::string>& conditions);
// The statements for the tables present in `columns`, in the order files,
// levels, details; each takes ?1 < rowid <= ?2.
std::vector<std::pair<std::string, std::string>> import_sql(std::int64_t source_version,
                                                            const SourceColumns& columns, bool direction);

// `merge direction` true: the target is a migrated copy of the imported file
// and the source is the store in use. Answers the rows of the source's
// `files` that were read; rows whose values are not of the schema's types
// are skipped and counted into `skipped`. The merge stops when the target
// grows far beyond what the source file can hold. Throws StoreError /
// SqliteError; the target is unchanged then.
std::uint64_t import_merge(const core::AppHandle& app, const fs::path& target, const fs::path& source,
                           const std::atomic<bool>& cancel, std::uint64_t lo, std::uint64_t hi, bool direction,
                           std::uint64_t* skipped = nullptr);

// Applies SQLite's defensive settings for files of unknown origin.
void harden_connection(Connection& conn);
// Refuses (StoreError over the reason) a schema holding triggers, views or
// virtual tables; `strict` also refuses tables and indexes a store never has.
void check_store_objects(Connection& conn, const std::string& schema, bool strict);
// Refuses a migrated file whose tables are not declared exactly as a store's.
void check_store_tables_match(Connection& conn);
// Refuses (StoreError) tables with computed columns, and, for a schema at a
// version this program knows, tables not declared as the migrations up to
// that version declare them.
void check_source_tables(Connection& conn, const std::string& schema, std::int64_t version);

}  // namespace orvane::store
