// The store's schema: twelve numbered migrations built into the executable,
// and the runner that applies the missing ones once each, in order, keeping a
// record (version, description, checksum, ...) in the table "orvan_migrations".
// A store whose record names an unknown version, a changed text or an
// unfinished migration is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"

namespace orvane::store {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The name of the bookkeeping table.
inline constexpr std::string_view kMigrationTable = "orvan_migrations";

const std::vector<Migration>& builtin_migrations();
inline std::int64_t latest_schema_version() { return 12; }
// The 48-byte SHA-384 digest of a migration's whole text.
std::vector<std::uint8_t> migration_checksum(std::string_view sql);

// Checks a store's record against the built-in migrations without changing
// anything; throws StoreError with the runner's refusal text, SqliteError when
// the file can't be read. A file without the bookkeeping table passes.
void check_applied_migrations(Connection& conn);
// Applies the missing migrations (creating the bookkeeping table when
// missing); throws StoreError with the runner's text.
void run_migrations(Connection& conn);
// The highest version recorded as applied, 0 when none.
std::int64_t schema_version(Connection& conn);

}  // namespace orvane::store
