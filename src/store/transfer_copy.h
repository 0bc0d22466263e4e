// What the export, import and move share: the copy of a store file with
// progress events and cancelling, the progress events themselves, and the
// file operations on a store and its side files ("-wal", "-shm", "-migrate").
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/events.h"

namespace orvane::store {

namespace fs = std::filesystem;

inline constexpr const char* kTransferProgressEvent = "orvan-transfer-progress";
inline constexpr const char* kMoveProgressEvent = "orvan-move-progress";

void emit_transfer_progress(const core::AppHandle& app, std::uint64_t done, std::uint64_t total);
void emit_move_progress(const core::AppHandle& app, std::uint64_t copied, std::uint64_t total);

enum class CopyKind { Export, Import, Move };

struct CopyRequest {
  CopyKind kind = CopyKind::Export;
  // Import only: the part of the scale of 1000 this copy reports into.
  std::uint64_t lo = 0, hi = 1000;
  // Checked before every chunk (export and import); null for none.
  const std::atomic<bool>* cancel = nullptr;
  // The name used in "could not write {}" (the target itself when empty).
  fs::path shown_target;
};

// Copies source to target: a copy-on-write clone first on one volume (export
// and import), else in 8 MiB chunks with a full sync at the end. The import
// also brings a non-empty "-wal" along. Throws StoreError ("Cancelled",
// "could not read {}", "could not write {}", "copied {} of {} bytes", ...).
// A partial target is left for the caller to remove.
void copy_store_file(const core::AppHandle& app, const fs::path& source, const fs::path& target,
                     const CopyRequest& request);

// A copy-on-write clone of source at target (truncating it); false when the
// file system can't clone.
bool clone_file(const fs::path& source, const fs::path& target);

// The source file and the folder that is to hold the target share a device.
bool same_volume(const fs::path& source, const fs::path& target);
// Space available to the user on the volume holding the path.
std::optional<std::uint64_t> free_space(const fs::path& path);

// Moves the store file and its "-wal"/"-shm" to the Trash, then deletes its
// "-migrate" lock file; throws StoreError "Couldn't move {} to the Trash: {}".
void trash_paths(const fs::path& db);
// Deletes the store file and its side files that exist; failures are logged.
void delete_orvan_files(const fs::path& db);
// Deletes only the side files.
void delete_side_files(const fs::path& db);

inline constexpr const char* kNotRegularText = "it is not a regular file";
// Transfers read and write regular files only (links followed): a pipe,
// device or socket would block or never end.
// Throws StoreError "couldn't read {}: ..." unless the path is a regular file.
void require_regular_source(const fs::path& p);
// Throws StoreError "couldn't replace {}: ..." when the path exists and is
// not a regular file.
void refuse_irregular_target(const fs::path& p);

// A non-empty file at the path (links followed).
bool non_empty_file(const fs::path& p);

}  // namespace orvane::store
