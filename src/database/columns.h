// The columns of the Soundminer record table `justinmetadata`: listing them
// (hidden "_" columns left out, byte order), choosing the existing ones out
// of a comma-separated list of names, and small query helpers that read a
// statement's rows as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text.h"
#include "database/sqlite_pool.h"

namespace orvane::database {

// One fetched row: (column name, value) in column order.
using SqlRow = std::vector<std::pair<std::string, SqlValue>>;

// "PRAGMA table_info(justinmetadata);"
std::string columns_query();
std::vector<SqlRow> query_table_columns(SqlitePool& pool, std::string_view statement);
// TEXT gives the text, NULL the empty text; other storage classes and a
// missing column give none.
std::optional<std::string> row_column_text(const SqlRow& row, std::string_view name);
// The "name" field, unless missing or beginning with "_".
std::optional<std::string> column_name_from_row(const SqlRow& row);
// The record table's visible column names in ascending byte order; an empty
// list when the table does not exist.
std::vector<std::string> fetch_column_names(SqlitePool& pool);
// The lower-cased names, as a set.
std::unordered_set<std::string> existing_column_set(const std::vector<std::string>& names);
// The pieces of a comma-separated list whose lower-cased form is in the set,
// as written and in order; empty pieces skipped, nothing trimmed.
std::vector<std::string> select_existing_columns(std::string_view names,
                                                 const std::unordered_set<std::string>& existing);
// The first column of every row as text (NULL gives ""); any other storage
// class fails the call.
std::vector<std::string> query_strings(SqlitePool& pool, std::string_view statement);

using core::text::ascii_lowercase;

}  // namespace orvane::database
