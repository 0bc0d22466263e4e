// Opening a store file: under its cross-process "-migrate" lock, with the
// store's connection settings, bringing its schema up to date.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "store/pool.h"

namespace orvane::store {

namespace fs = std::filesystem;

// One open store: the file and its connection pool.
struct OpenOrvan {
  fs::path path;
  std::shared_ptr<Pool> pool;
};

struct LockOptions {
  int tries = 600;
  std::chrono::milliseconds wait{50};
};

// Opens (creating when missing) and migrates the file; throws StoreError
// "could not open {}" / "could not migrate {}" over the cause. A store that
// the runner refuses is not changed.
OpenOrvan open_orvan_at(const fs::path& db, LockOptions lock = {});
// Opens "orvan.sqlite" in the configured folder, creating the default folder
// when needed; throws StoreError.
OpenOrvan open_orvan();

// The schema number of an open store (highest applied migration).
std::int64_t open_store_schema(const OpenOrvan& store);

}  // namespace orvane::store
