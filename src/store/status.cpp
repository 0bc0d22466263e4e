/*
 * Answers questions about the store: its place and size, its counts, and whether another folder or
 * file would do. gather_orvan_info and orvan_counts work on the store the app holds open, the
 * first trying to reopen it beforehand. The checks of other files open a read-only pool of their
 * own and close it before they judge what they read. Most failures become a plain answer such as
 * zero, false or none; orvan_check_file instead reports a refusal by throwing.
 */
#include "store/status.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <set>

#include "store/path_key.h"
#include "platform/folders.h"
#include "store/import_merge.h"
#include "store/location.h"
#include "store/migrations.h"
#include "store/orvan_state.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
std::uint64_t file_size_or_zero(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A pool of one read-only connection on a file that is never created.
std::shared_ptr<Pool> open_read_only(const fs::path& file) {
  PoolOptions o;
  o.max_connections = 1;
  o.read_only = true;
  o.create = false;
  o.store_settings = false;
  return Pool::connect(file, o);
}
}  // namespace

nlohmann::ordered_json OrvanInfo::to_json() const {
  nlohmann::ordered_json j;
  j["path"] = path;
  j["folder"] = folder;
  j["default_folder"] = default_folder;
  j["is_default"] = is_default;
  // Written as an explicit null, so the key is present even without a problem.
  j["problem"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
  j["network"] = network;
  j["bytes"] = bytes;
  return j;
}

nlohmann::ordered_json OrvanCounts::to_json() const {
  nlohmann::ordered_json j;
  j["fingerprints"] = fingerprints;
  j["dual_mono"] = dual_mono;
  j["unused_bytes"] = unused_bytes;
  return j;
}

nlohmann::ordered_json FolderCheck::to_json() const {
  nlohmann::ordered_json j;
  j["same"] = same;
  j["has_file"] = has_file;
  j["network"] = network;
  j["current_unavailable"] = current_unavailable;
  return j;
}

bool is_network_volume(const fs::path& path) {
  // statfs takes a C string, so a NUL inside the path would cut it short and the answer would be
  // about another path.
  if (path.native().find('\0') != std::string::npos) return false;
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL:      // nfs
    case 0xFF534D42UL:  // cifs
    case 0xFE534D42UL:  // smb2
    case 0x517BUL:      // smbfs
      return true;
    default:
      return false;
  }
}

std::uint64_t orvan_bytes(const fs::path& db) {
  // Committed pages can sit in the write-ahead log before they reach the main file, so both count
  // towards the size.
  return file_size_or_zero(db.native()) + file_size_or_zero(db.native() + "-wal");
}

OrvanInfo gather_orvan_info(const core::AppHandle& app) {
  OrvanInfo info;
  // Has to come first: it may open the store, and orvan_open_path below depends on the result.
  info.problem = ensure_orvan_open(app);
  fs::path folder;
  // The folder of the store really open wins; orvan_folder() is asked only when none is open.
  if (auto open = orvan_open_path(app); open && open->has_parent_path())
    folder = open->parent_path();
  else
    folder = orvan_folder();
  fs::path path = folder / kStoreFileName;
  fs::path data = platform::app_data_dir();
  info.path = store::display_text(path);
  info.folder = store::display_text(folder);
  info.default_folder = store::display_text(data);
  info.is_default = path_eq(folder, data);
  info.network = is_dir(folder) && is_network_volume(folder);
  info.bytes = orvan_bytes(path);
  return info;
}

std::optional<OrvanCounts> orvan_counts(const core::AppHandle& app) {
  auto pool = orvan_pool(app);
  if (!pool) return std::nullopt;
  try {
    auto conn = pool->acquire();
    OrvanCounts counts;
    // SQLite calls this about every 1000 virtual machine steps. Once a transfer raises
    // TRANSFER_RUNNING the non-zero answer interrupts the scan, step() throws, and the caller gets
    // no counts instead of holding up the transfer.
    sqlite3_progress_handler(
        conn->raw(), 1000, [](void*) -> int { return TRANSFER_RUNNING.load() ? 1 : 0; }, nullptr);
    try {
      // COUNT skips NULL and a CASE without ELSE gives NULL, so one scan yields both counts. Rows
      // with dual_mono 0, 1, 2 and NULL add 2 to the second.
      Statement st = conn->prepare(
          "SELECT COUNT(CASE WHEN length(fingerprint) > 0 THEN 1 END),\n"
          "COUNT(CASE WHEN dual_mono IN (0, 1) THEN 1 END) FROM files");
      if (!st.step()) throw SqliteError(SQLITE_ERROR, "no row");
      counts.fingerprints = static_cast<std::uint64_t>(st.int64(0));
      counts.dual_mono = static_cast<std::uint64_t>(st.int64(1));
    } catch (...) {
      // The handler belongs to the connection, not to the statement. It is removed on both ways
      // out, or it would go on interrupting later statements on this connection.
      sqlite3_progress_handler(conn->raw(), 0, nullptr, nullptr);
      return std::nullopt;
    }
    sqlite3_progress_handler(conn->raw(), 0, nullptr, nullptr);
    auto value_or_zero = [&](const char* sql) -> std::uint64_t {
      try {
        return static_cast<std::uint64_t>(conn->query_int(sql).value_or(0));
      } catch (...) {
        return 0;
      }
    };
    counts.unused_bytes = value_or_zero("PRAGMA freelist_count") * value_or_zero("PRAGMA page_size");
    return counts;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FolderCheck orvan_check_folder(const core::AppHandle& app, const fs::path& folder) {
  FolderCheck check;
  auto open = orvan_open_path(app);
  // With no store open this stays false, whatever the folder; current_unavailable tells that case
  // apart.
  check.same = open && open->has_parent_path() && path_eq(open->parent_path(), folder);
  std::error_code ec;
  check.has_file = fs::exists(folder / kStoreFileName, ec);
  check.network = is_network_volume(folder);
  check.current_unavailable = !open;
  return check;
}

void orvan_check_file(const fs::path& file) {
  // SQLite's open would wait for ever on a pipe.
  struct stat st {};
  // A failing stat is let through, so that the open below reports the cause.
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw StoreError(kNotStoreText, kNotRegularText);
  std::set<std::string> names;
  std::shared_ptr<Pool> pool;
  try {
    pool = open_read_only(file);
  } catch (const SqliteError& e) {
    throw StoreError(kNotStoreText, e);
  }
  try {
    auto conn = pool->acquire();
    Statement st = conn->prepare("SELECT name FROM pragma_table_info('files')");
    while (st.step()) names.insert(st.text(0));
  } catch (const std::exception&) {
    // A file SQLite can't read as a database ends here, while one without a `files` table simply
    // gives no names. Both then fail the column check below with the same text.
    names.clear();
  }
  pool->close();
  if (!names.count("path") || !names.count("size") || !names.count("mtime_ns")) throw StoreError(kNotStoreText);
}

std::uint64_t orvan_pending_updates(const fs::path& folder) {
  std::set<std::int64_t> applied;
  std::shared_ptr<Pool> pool;
  try {
    struct stat st {};
    if (::stat((folder / kStoreFileName).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 0;
    pool = open_read_only(folder / kStoreFileName);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    auto conn = pool->acquire();
    // Throws when the store has no migration table, which leaves the set empty.
    Statement st = conn->prepare(fmt::format("SELECT version FROM {} WHERE success = 1", kMigrationTable));
    while (st.step()) applied.insert(st.int64(0));
  } catch (const std::exception&) {
    applied.clear();
  }
  pool->close();
  // No records means the state is unknown, so 0 is answered rather than every built-in migration.
  if (applied.empty()) return 0;
  std::uint64_t pending = 0;
  // Goes by version: built-in 1, 2 and 3 with 1 and 2 applied give 1. Applied versions that aren't
  // built in don't count.
  for (const auto& m : builtin_migrations()) pending += applied.count(m.version) ? 0 : 1;
  return pending;
}

}  // namespace orvane::store
