// Saved rows of the store: every table is keyed by the file's key text and
// holds the size and modification time the row was made from; a row counts
// only while both still match the file. The shared reads and writes of the
// searches, the content scan, the folder search and record processing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/file_signature.h"
#include "store/pool.h"

namespace orvane::store {

namespace fs = std::filesystem;

// At most this many paths go into one statement.
inline constexpr std::size_t kPathsPerStatement = 500;

struct DualMonoRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint8_t dual_mono = 0;  // 0, 1 or 2
};

struct HeaderDetails {
  std::string duration;
  std::uint32_t channels = 0, bitdepth = 0, samplerate = 0;
  std::string description;
  std::string bwdate;
};

struct DetailsRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<HeaderDetails> header;  // none: the header was unreadable
};

struct MovedFile {
  std::string old_path;
  std::string new_path;
  bool old_online = true;
  bool operator==(const MovedFile&) const = default;
};

// A saved row whose file may have moved: key, size, mtime_ns.
struct SavedEntry {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};
// New files by (size, mtime_ns): key text and file name.
using NewFileMap = std::map<std::pair<std::uint64_t, std::int64_t>,
                            std::vector<std::pair<std::string, std::optional<std::string>>>>;

// The dual-mono upsert and the details statement, as executed.
const std::string& dual_mono_upsert_sql();
const std::string& details_upsert_sql();

// Writers: the whole list in one transaction or nothing; throw SqliteError.
void save_dual_mono_results(Pool& pool, const std::vector<DualMonoRow>& rows);
void save_file_details(Pool& pool, const std::vector<DetailsRow>& rows);
// The still valid level outlines of the signatures, by key.
std::unordered_map<std::string, std::vector<std::uint8_t>> load_saved_levels(
    Pool& pool, const std::vector<store::FileSignature>& signatures);
// Deletes every saved row of the paths; answers the `files` rows deleted.
std::uint64_t forget_saved_paths(Pool& pool, const std::vector<std::string>& paths);
// Same, on a connection already in a transaction of the caller's.
std::uint64_t forget_saved_paths_on(Connection& conn, const std::vector<std::string>& paths);

// True when the file system can't give the path's metadata (links followed).
bool path_missing(const fs::path& path);
bool saved_index_exists(Pool& pool);
// "files INDEXED BY files_saved" while that index exists, else "files".
std::string saved_files_source(Pool& pool);

// Answers whether the new file (second key) is the file the saved row (first
// key) was made from.
using SameFileCheck = std::function<bool(const std::string& old_key, const std::string& new_key)>;

// Pairs saved rows whose files are gone with new files of the same size,
// time and name (and, with a check, the same content); each new path is
// taken at most once, by the first saved row in order that fits.
std::vector<MovedFile> match_moved_files(const std::vector<SavedEntry>& saved, const NewFileMap& new_files,
                                         const SameFileCheck& same_file = {});

// "?, ?, ..." for n parameters.
std::string sql_placeholder_list(std::size_t n);

}  // namespace orvane::store
