/*
 * Copies the store's file to a chosen path while the store is out of use. The target is checked
 * before the store is closed, so a refused name leaves it open. After that a copy error is only
 * noted, and it is thrown once the store has been opened again.
 */
#include "store/export_store.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "store/path_key.h"
#include "core/log.h"
#include "store/orvan_state.h"
#include "store/reopen.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
// Sharing the target's folder keeps the later rename on one file system. For target out.db, tag
// orvan-export and process 42 the name is .out.db.orvan-export-42.
fs::path hidden_sibling(const fs::path& target, std::string_view tag) {
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return folder / fmt::format(".{}.{}-{}", target.filename().native(), tag, ::getpid());
}
// The store file or one of its side files, also when named through a link
// or a folder link.
bool is_store_or_side_file(const fs::path& store, const fs::path& target) {
  std::error_code ec;
  fs::path t = fs::weakly_canonical(target, ec);
  if (ec) t = target;
  for (const char* suffix : {"", "-wal", "-shm", "-migrate"}) {
    fs::path side = store.native() + suffix;
    if (same_file(side, target)) return true;
    fs::path s = fs::weakly_canonical(side, ec);
    if (!ec && path_eq(s, t)) return true;
  }
  return false;
}
}  // namespace

std::uint64_t orvan_export(const core::AppHandle& app, const fs::path& target) {
  TransferGuard guard = TransferGuard::begin();
  auto state = orvan_state(app);
  auto store = state ? state->path() : std::nullopt;
  if (!store) throw StoreError("Saved audio data isn't available");
  const std::string shown = store::display_text(target);
  if (is_store_or_side_file(*store, target))
    throw StoreError("That's the saved audio data itself. Choose another name or folder.");
  std::error_code ec;
  refuse_irregular_target(target);

  close_store(state->replace(std::nullopt), /*checkpoint=*/true);
  const fs::path temp = hidden_sibling(target, "orvan-export");
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> failure;
  try {
    fold_write_ahead_log(*store);
    CopyRequest req;
    req.kind = CopyKind::Export;
    req.cancel = &TRANSFER_CANCEL;
    req.shown_target = target;
    copy_store_file(app, *store, temp, req);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  reopen_after_transfer(app, *store, "export");
  if (failure) {
    fs::remove(temp, ec);
    // The flag only words a failure: a cancel that arrives after the copy has finished no longer
    // stops the export.
    if (TRANSFER_CANCEL.load()) throw StoreError("Cancelled");
    throw StoreError("couldn't export to " + shown, *failure);
  }
  // The finished copy takes the target's place in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // errno is saved first because removing the temporary file may overwrite it.
    int err = errno;
    fs::remove(temp, ec);
    throw StoreError("couldn't replace " + shown, std::error_code(err, std::generic_category()).message());
  }
  std::uint64_t size = 0;
  // The export has already succeeded here, so an unreadable size is answered as 0 and not thrown.
  if (auto s = fs::file_size(target, ec); !ec) size = s;
  core::log::info("orvan_lib::orvan_db", "Saved audio data exported to {} ({} bytes) in {:.1f} s", shown, size,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return size;
}

}  // namespace orvane::store
