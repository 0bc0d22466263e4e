#include "database/columns.h"

#include <fmt/format.h>

#include <algorithm>

#include "database/app_state.h"

namespace orvane::database {

namespace {
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}
}  // namespace

std::string columns_query() { return fmt::format("PRAGMA table_info({});", kRecordTable); }

std::vector<SqlRow> query_table_columns(SqlitePool& pool, std::string_view statement) {
  auto conn = pool.acquire();
  Statement st(conn.get(), statement);
  std::vector<SqlRow> rows;
  while (st.step()) {
    SqlRow row;
    row.reserve(static_cast<std::size_t>(st.column_count()));
    for (int i = 0; i < st.column_count(); ++i)
      row.emplace_back(std::string(st.column_name(i)), read_value(st, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> row_column_text(const SqlRow& row, std::string_view name) {
  // The comparison is case-sensitive and the first column of that name decides, even when a later
  // one shares it.
  for (const auto& [n, v] : row) {
    if (n != name) continue;
    if (v.type == SQLITE_TEXT) return v.text;
    if (v.type == SQLITE_NULL) return std::string();
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> column_name_from_row(const SqlRow& row) {
  auto name = row_column_text(row, "name");
  // An underscore marks a hidden column; a NULL name arrives here as empty text and passes.
  if (!name || name->starts_with('_')) return std::nullopt;
  return name;
}

std::vector<std::string> fetch_column_names(SqlitePool& pool) {
  std::vector<std::string> names;
  for (const auto& row : query_table_columns(pool, columns_query()))
    if (auto n = column_name_from_row(row)) names.push_back(std::move(*n));
  // Byte order puts capitals before small letters, so "Zoom" comes before "alpha".
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::unordered_set<std::string> existing_column_set(const std::vector<std::string>& names) {
  std::unordered_set<std::string> set;
  for (const auto& n : names) set.insert(ascii_lowercase(n));
  return set;
}

std::vector<std::string> select_existing_columns(std::string_view names,
                                                 const std::unordered_set<std::string>& existing) {
  std::vector<std::string> out;
  if (existing.empty()) return out;
  std::size_t i = 0;
  // The bound includes size() so that an empty last piece is still a valid substr. For
  // "Notes,,FileName" i goes 0, 6, 7 and then 16, past the size of 15; the piece at 6 is empty and
  // skipped.
  while (i <= names.size()) {
    auto j = names.find(',', i);
    if (j == std::string_view::npos) j = names.size();
    auto piece = names.substr(i, j - i);
    if (!piece.empty() && existing.count(ascii_lowercase(piece))) out.emplace_back(piece);
    i = j + 1;
  }
  return out;
}

std::vector<std::string> query_strings(SqlitePool& pool, std::string_view statement) {
  auto conn = pool.acquire();
  Statement st(conn.get(), statement);
  std::vector<std::string> out;
  while (st.step()) {
    // The type is read for each row because SQLite types values, not columns; a row without
    // columns counts as NULL.
    int type = st.column_count() > 0 ? st.column_type(0) : SQLITE_NULL;
    if (type == SQLITE_TEXT) out.emplace_back(st.column_text(0));
    else if (type == SQLITE_NULL) out.emplace_back();
    else
      throw DbError(fmt::format(
          "error occurred while decoding column 0: mismatched types; expected TEXT, found {}",
          storage_class_name(type)));
  }
  return out;
}

}  // namespace orvane::database
