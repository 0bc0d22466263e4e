// The end of a processing run: the removed records leave the Soundminer
// database (with their playlist links), their files are kept, trashed,
// deleted or archived, and the saved audio data of files that are gone is
// forgotten.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "processing/file_disposal.h"

namespace orvane::processing {

// Record ids per deletion statement.
inline constexpr std::size_t kRemovalBatch = 12321;

// A failure that ends the run, with its full text.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RemovedRecords {
  std::uint64_t removed = 0;  // ids in the statements that finished
};

// Deletes the records in batches, each batch with its playlist links in one
// transaction. Throws DbError; `done` then holds what finished.
void remove_records_from_db(const core::AppHandle& app, const database::Database& db, const std::vector<std::uint64_t>& ids,
                            RemovedRecords& done);

// Of the paths, those that a record of the database still holds.
std::unordered_set<std::string> paths_still_in_use(const database::Database& db,
                                                   const std::unordered_set<std::string>& paths);

struct DisposalReport {
  std::vector<std::string> failures;  // one text per file that stayed
  std::uint64_t disposed = 0;         // files trashed, deleted or archived
  std::uint64_t skipped = 0;          // listed files not disposed of (still in use, not a removed record's)
};

// Disposes of the listed files and their split partners. With `allowed`,
// only listed files in it are touched. Trash failures end the run (RunError)
// after every other file has been trashed; Delete and Archive failures are
// per file.
DisposalReport dispose_files(const core::AppHandle& app, const std::vector<std::string>& files, const FileDisposal& disposal,
                             const std::optional<std::unordered_set<std::string>>& allowed);

// Forgets the saved audio data of the listed files that are gone (nothing
// for Keep), when the store is open.
void forget_gone_files(const core::AppHandle& app, const std::vector<std::string>& files, const FileDisposal& disposal);

}  // namespace orvane::processing
