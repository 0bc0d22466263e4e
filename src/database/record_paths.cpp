/*
 * Looks up file paths by record id in batches, holding the app state lock until the last batch is
 * read. Paths come back in the order the database yields them, so they cannot be matched to the
 * ids by position.
 */
#include "database/record_paths.h"

#include <fmt/format.h>

#include <algorithm>

#include "database/app_state.h"

namespace orvane::database {

namespace {
constexpr std::size_t kIdsPerStatement = 500;
}  // namespace

// 1200 ids make statements of 500, 500 and 200. An empty list gives an empty result, distinct from
// none.
std::optional<std::vector<std::string>> record_file_paths(const core::AppHandle& app,
                                                          const std::vector<std::uint64_t>& ids) {
  auto shared = app.state().try_get<SharedAppState>();
  if (!shared) return std::nullopt;
  auto guard = shared->lock();
  if (!guard->db.pool) return std::nullopt;
  std::vector<std::string> paths;
  auto conn = guard->db.pool->acquire();
  for (std::size_t b = 0; b < ids.size(); b += kIdsPerStatement) {
    std::size_t e = std::min(ids.size(), b + kIdsPerStatement);
    std::string list;
    for (std::size_t i = b; i < e; ++i) list += (i > b ? ", " : "") + std::to_string(ids[i]);
    Statement st(conn.get(), fmt::format("SELECT filepath FROM {} WHERE recid IN ({})", kRecordTable, list));
    while (st.step()) {
      if (st.column_type(0) == SQLITE_NULL) throw DbError("unexpected null; try decoding as an `Option`");
      paths.emplace_back(st.column_text(0));
    }
  }
  return paths;
}

}  // namespace orvane::database
