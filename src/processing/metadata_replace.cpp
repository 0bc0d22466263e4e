/*
 * Finds a literal text in one column of the record table and rewrites the matching records,
 * treating the three path columns as one unit and other columns singly. Both ways read the matches
 * into memory, filter them by record id, and then write inside one transaction that rolls back
 * unless it reaches its commit. Resolving the column comes first: it refuses protected columns,
 * supplies the table's own spelling and sets the connection's quoting rule. The SQL condition and
 * the in-memory replacement fold the same letters, so what the query finds the replacement finds
 * too.
 */
#include "processing/metadata_replace.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <utility>

#include "database/app_state.h"
#include "database/gather.h"
#include "database/sqlite_pool.h"
#include "processing/checkpoint.h"
#include "processing/picture_caches.h"

namespace orvane::processing {
namespace {

using database::DbError;
using database::Statement;

constexpr std::string_view kFolderTable = "justinrdb_Pathname";

// Folds only A to Z, whatever the locale, to agree with SQLite's built-in lower() in the match
// condition. The bytes of multi-byte UTF-8 characters pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

struct TableColumn {
  std::string name;
  bool key = false;
};

std::vector<TableColumn> table_columns(sqlite3* db, std::string_view table) {
  std::vector<TableColumn> out;
  Statement st(db, fmt::format("PRAGMA table_info({})", database::quote_identifier(table)));
  while (st.step()) out.push_back({std::string(st.column_text(1)), st.column_int64(5) != 0});
  return out;
}

bool has_column(const std::vector<TableColumn>& cols, std::string_view name) {
  return std::any_of(cols.begin(), cols.end(), [&](const TableColumn& c) { return iequals(c.name, name); });
}

// The record id as the rest of the application knows it: the recid column
// (which need not be the row id), or the row id in a table without one.
std::string record_id_of(const std::vector<TableColumn>& cols) {
  for (const auto& c : cols)
    if (iequals(c.name, "recid")) return database::quote_identifier(c.name);
  return "rowid";
}

// The low byte of an extended code is its primary code: 517, a form of busy, gives 517 & 0xff = 5,
// which is SQLITE_BUSY, and so counts as Locked.
MetadataFailure failure_of(const DbError& e) {
  switch (e.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MetadataFailure::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return MetadataFailure::Permission;
    default:
      return MetadataFailure::Other;
  }
}

// The text of a failed write, telling a catalogue held by another program
// from one this user may not write.
[[noreturn]] void write_failed(std::string_view what, const DbError& e) {
  const MetadataFailure kind = failure_of(e);
  // BEGIN and COMMIT pass an empty prefix, which leaves the database's own text without a leading
  // colon.
  std::string text = what.empty() ? std::string(e.what()) : fmt::format("{}: {}", what, e.what());
  if (kind == MetadataFailure::Locked)
    text += " (the catalogue is in use by another program; close it there and try again)";
  else if (kind == MetadataFailure::Permission)
    text += " (no permission to write the catalogue)";
  throw MetadataError(std::move(text), kind);
}

// A transaction on one connection, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    try {
      // IMMEDIATE takes the write lock at once, so a catalogue held by another writer is reported
      // before any row is touched, not halfway through the updates.
      exec("BEGIN IMMEDIATE");
    } catch (const DbError& e) {
      write_failed("", e);
    }
    // Set only once BEGIN has worked. If the constructor throws, the destructor does not run, so
    // no ROLLBACK is sent for a transaction that never began.
    open_ = true;
  }
  ~Transaction() {
    // The result is ignored, since a destructor that runs during another exception must not throw.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    // Sits between the last write and COMMIT, with open_ still true, so leaving by an exception
    // here rolls everything back.
    checkpoint("replace: written");
    try {
      exec("COMMIT");
    } catch (const DbError& e) {
      write_failed("", e);
    }
    // A failed COMMIT does not get here; open_ stays true and the destructor rolls back.
    open_ = false;
  }

 private:
  void exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw database::sqlite_error(db_, rc);
  }
  sqlite3* db_;
  bool open_ = false;
};

std::string text_or_empty(const Statement& st, int i) {
  // The type is read before the text, because fetching a number as text may convert it. Numbers
  // come back as their text form, NULL and blobs as an empty string.
  const int t = st.column_type(i);
  if (t == SQLITE_NULL || t == SQLITE_BLOB) return {};
  return std::string(st.column_text(i));
}

bool allowed(const MetadataReplace& r, std::int64_t id) {
  // No set at all allows every record; a set that is present but empty allows none.
  return !r.ids || r.ids->contains(static_cast<std::uint64_t>(id));
}

// Gives the first match at or after from, or npos. The folding branch reads find[0], so find must
// not be empty; replace_literal returns early in that case.
std::size_t find_at(std::string_view text, std::string_view find, std::size_t from, bool case_sensitive) {
  if (case_sensitive) return text.find(find, from);
  if (find.size() > text.size()) return std::string_view::npos;
  const char first = ascii_lower(find[0]);
  for (std::size_t i = from; i + find.size() <= text.size(); ++i) {
    if (ascii_lower(text[i]) != first) continue;
    std::size_t k = 1;
    while (k < find.size() && ascii_lower(text[i + k]) == ascii_lower(find[k])) ++k;
    if (k == find.size()) return i;
  }
  return std::string_view::npos;
}

// Changes path, name and folder together. The changes and hashes are worked out before the
// transaction opens, which keeps the time the write lock is held to the updates themselves.
ReplaceOutcome replace_paths(sqlite3* db, const MetadataReplace& r, const MetadataColumn& column,
                             const std::vector<TableColumn>& cols) {
  std::vector<PathChange> changes;
  std::uint64_t found = 0;
  try {
    // Two ids are read: the row id in field 0 addresses the row in the later updates, and the
    // record id in field 4 is the one the caller's selection uses. They can differ when the table
    // has its own recid column.
    Statement st(db, fmt::format("SELECT rowid, FilePath, Filename, Pathname, {} FROM {} WHERE {}",
                                 record_id_of(cols), database::kRecordTable,
                                 metadata_match_condition(column, r.case_sensitive)));
    st.bind_text(1, r.find);
    while (st.step()) {
      const std::int64_t id = st.column_int64(0);
      if (!allowed(r, st.column_int64(4))) continue;
      // Counted before planning, so a record whose text would come out the same is found but not
      // changed.
      ++found;
      if (auto c = plan_path_change(id, text_or_empty(st, 1), text_or_empty(st, 2), text_or_empty(st, 3), column.path,
                                    r.find, r.replacement, r.case_sensitive))
        changes.push_back(std::move(*c));
    }
  } catch (const DbError& e) {
    throw MetadataError(fmt::format("Database query failed: {}", e.what()), MetadataFailure::Query);
  }

  // The mark is written only on request and only if the table has the column; naming a missing
  // column would make the whole update fail.
  const bool dirty = r.mark_dirty && has_column(cols, "_Dirty");
  const bool hashed = has_column(cols, "_FilePathHash");
  // The new paths' hashes, worked out on the data-parallel pool before the
  // catalogue is locked for writing.
  std::vector<std::string> hashes(hashed ? changes.size() : 0);
  // hashes runs parallel to changes by index, and each task writes only its own slot. Slots of
  // unchanged paths stay empty and are not read, as the write loop tests the same condition.
  // Without a hash column the range is empty.
  tbb::parallel_for(std::size_t{0}, hashes.size(), [&](std::size_t i) {
    if (changes[i].new_path != changes[i].old_path) hashes[i] = path_hash(changes[i].new_path);
  });
  Transaction tx(db);
  try {
    // The optional _Dirty part has no parameter of its own, so the row id is the fourth binding
    // either way.
    Statement up(db, fmt::format("UPDATE {} SET FilePath = ?, Filename = ?, Pathname = ?{} WHERE rowid = ?",
                                 database::kRecordTable, dirty ? ", _Dirty = 1" : ""));
    std::optional<Statement> hash;
    if (hashed) hash.emplace(db, fmt::format("UPDATE {} SET _FilePathHash = ? WHERE rowid = ?", database::kRecordTable));
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const PathChange& c = changes[i];
      up.bind_text(1, c.new_path);
      up.bind_text(2, c.new_name);
      up.bind_text(3, c.new_folder);
      up.bind_int64(4, c.id);
      up.step();
      // A stepped statement takes no new bindings until it is reset, so this has to come before
      // the next round.
      up.reset();
      if (hash && c.new_path != c.old_path) {
        hash->bind_text(1, hashes[i]);
        hash->bind_int64(2, c.id);
        hash->step();
        hash->reset();
      }
    }
  } catch (const DbError& e) {
    write_failed("Update failed", e);
  }

  std::vector<std::pair<std::string, std::string>> folders;
  for (const PathChange& c : changes)
    if (c.old_folder != c.new_folder) folders.emplace_back(c.old_folder, c.new_folder);
  // Many records share a folder, and unique drops only neighbours, so the pairs are sorted first.
  // A hundred files moved from one folder to another then cost one update of the folder list.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // The folder table is optional: when it does not exist its column list is empty and the step is
  // skipped.
  if (!folders.empty() && !table_columns(db, kFolderTable).empty()) {
    try {
      // OR IGNORE passes over a row whose new name would break a uniqueness rule, for instance
      // when the target folder is already listed, and leaves that row as it was. The record
      // updates are then not undone because of it.
      Statement st(db, fmt::format("UPDATE OR IGNORE {} SET Pathname = ? WHERE Pathname = ?", kFolderTable));
      for (const auto& [from, to] : folders) {
        st.bind_text(1, to);
        st.bind_text(2, from);
        st.step();
        st.reset();
      }
    } catch (const DbError& e) {
      write_failed("Updating the folder list failed", e);
    }
  }
  tx.commit();
  return {found, changes.size()};
}

// Rewrites a column that has no tie to the paths. Values are read as text, so numbers can be
// edited by their digits: 120 with "2" replaced by "3" is bound as "130", and the column's
// affinity decides how it is stored.
ReplaceOutcome replace_column(sqlite3* db, const MetadataReplace& r, const MetadataColumn& column,
                              const std::vector<TableColumn>& cols) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  try {
    Statement st(db, fmt::format("SELECT rowid, CAST({} AS TEXT), {} FROM {} WHERE {}",
                                 database::quote_identifier(column.name), record_id_of(cols), database::kRecordTable,
                                 metadata_match_condition(column, r.case_sensitive)));
    st.bind_text(1, r.find);
    while (st.step()) {
      const std::int64_t id = st.column_int64(0);
      if (allowed(r, st.column_int64(2))) rows.emplace_back(id, text_or_empty(st, 1));
    }
  } catch (const DbError& e) {
    throw MetadataError(fmt::format("Database query failed: {}", e.what()), MetadataFailure::Query);
  }
  ReplaceOutcome out{rows.size(), 0};
  Transaction tx(db);
  try {
    Statement up(db, fmt::format("UPDATE {} SET {} = ? WHERE rowid = ?", database::kRecordTable,
                                 database::quote_identifier(column.name)));
    for (const auto& [id, value] : rows) {
      std::string next = replace_literal(value, r.find, r.replacement, r.case_sensitive);
      // A match can still give the same text, as when find and replacement are equal. Such rows
      // are left unwritten and are missing from changed, though found includes them.
      if (next == value) continue;
      up.bind_text(1, next);
      up.bind_int64(2, id);
      up.step();
      up.reset();
      ++out.changed;
    }
  } catch (const DbError& e) {
    write_failed("Update failed", e);
  }
  tx.commit();
  return out;
}

// Double-quoted names never fall back to being string literals here.
void strict_quotes(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

}  // namespace

// An unreadable table answers false like a missing column, so callers cannot tell the two apart.
bool record_table_has_column(sqlite3* db, std::string_view name) {
  try {
    const std::vector<TableColumn> cols = table_columns(db, database::kRecordTable);
    return std::any_of(cols.begin(), cols.end(), [&](const TableColumn& c) { return iequals(c.name, name); });
  } catch (const DbError&) {
    return false;
  }
}

MetadataColumn resolve_metadata_column(sqlite3* db, std::string_view name) {
  // Done before anything else, as the setting stays on the connection and covers the statements
  // later built from the resolved name.
  strict_quotes(db);
  std::vector<TableColumn> cols;
  try {
    cols = table_columns(db, database::kRecordTable);
  } catch (const DbError& e) {
    throw MetadataError(fmt::format("Database query failed: {}", e.what()), MetadataFailure::Query);
  }
  if (cols.empty())
    throw MetadataError(fmt::format("The catalogue has no {} table", database::kRecordTable), MetadataFailure::Query);
  const auto it = std::find_if(cols.begin(), cols.end(), [&](const TableColumn& c) { return iequals(c.name, name); });
  // Unknown names are Refused while a missing table is Query; the search relies on that difference
  // to decide whether to try the name anyway.
  if (it == cols.end() || name.empty())
    throw MetadataError(fmt::format("The catalogue has no column \"{}\"", name), MetadataFailure::Refused);
  // The row id names are tested here too because a table may have a real column called so, which
  // need not be part of the key.
  if (it->key || iequals(name, "recid") || iequals(name, "rowid") || iequals(name, "oid") || iequals(name, "_rowid_"))
    throw MetadataError(fmt::format("The record id column \"{}\" cannot be changed", it->name),
                        MetadataFailure::Refused);
  if (it->name.starts_with('_'))
    throw MetadataError(fmt::format("\"{}\" is kept by Soundminer itself and cannot be changed", it->name),
                        MetadataFailure::Refused);
  // Keeps the table's spelling, not the caller's, so "filename" resolves to the name the catalogue
  // itself uses. The path tag chosen next decides which way a replacement takes.
  MetadataColumn out{it->name, PathColumn::None};
  if (iequals(it->name, "FilePath")) out.path = PathColumn::FilePath;
  else if (iequals(it->name, "Filename")) out.path = PathColumn::Filename;
  else if (iequals(it->name, "Pathname")) out.path = PathColumn::Pathname;
  return out;
}

// instr treats % and _ as ordinary characters, which LIKE would not. The cast lets numbers match
// by their digits. A NULL column makes the condition NULL, so the row is left out, and an empty
// find text matches every other row.
std::string metadata_match_condition(const MetadataColumn& column, bool case_sensitive) {
  const std::string col = database::quote_identifier(column.name);
  if (case_sensitive) return fmt::format("instr(CAST({} AS TEXT), ?1) > 0", col);
  return fmt::format("instr(lower(CAST({} AS TEXT)), lower(?1)) > 0", col);
}

std::string replace_literal(std::string_view text, std::string_view find, std::string_view replacement,
                            bool case_sensitive) {
  // An empty text matches at every position without moving forward, so the loop below would not
  // end.
  if (find.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = find_at(text, find, from, case_sensitive);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(replacement);
    // The search goes on after the match in the original text and never looks at inserted text, so
    // replacing "a" with "aa" ends. In "aaaa", "aa" to "b" matches at 0 and 2 and gives "bb".
    from = at + find.size();
  }
  // A match moves from past 0 because find is not empty, so 0 here means nothing was found.
  if (from == 0) return std::string(text);
  out.append(text.substr(from));
  return out;
}

std::vector<MetadataMatch> find_metadata_matches(sqlite3* db, std::string_view find, const MetadataColumn& column,
                                                 bool case_sensitive) {
  std::vector<MetadataMatch> out;
  try {
    Statement st(db, fmt::format("SELECT {}, {} FROM {} WHERE {}", record_id_column(db),
                                 database::quote_identifier(column.name), database::kRecordTable,
                                 metadata_match_condition(column, case_sensitive)));
    st.bind_text(1, find);
    while (st.step()) {
      // The id is the record id, not necessarily the row id. Numbers are turned into text below,
      // and a NULL leaves the value absent.
      MetadataMatch m{st.column_int64(0), std::nullopt};
      const auto v = database::read_value(st, 1);
      if (v.type == SQLITE_TEXT) m.value = v.text;
      else if (v.type == SQLITE_INTEGER) m.value = std::to_string(v.integer);
      else if (v.type == SQLITE_FLOAT) m.value = database::format_real_plain(v.real);
      out.push_back(std::move(m));
    }
  } catch (const DbError& e) {
    throw MetadataError(fmt::format("Database query failed: {}", e.what()), MetadataFailure::Query);
  }
  return out;
}

std::optional<PathChange> plan_path_change(std::int64_t id, std::string old_path, std::string old_name,
                                           std::string old_folder, PathColumn column, std::string_view find,
                                           std::string_view replacement, bool case_sensitive) {
  // The arguments are moved into the old fields here, so the code below must read those and not
  // the parameters.
  PathChange c{id, std::move(old_path), std::move(old_name), std::move(old_folder), {}, {}, {}};
  c.new_path = c.old_path;
  c.new_name = c.old_name;
  c.new_folder = c.old_folder;
  switch (column) {
    case PathColumn::Filename:
      c.new_name = replace_literal(c.old_name, find, replacement, case_sensitive);
      // The path follows only if it really ends in the old name: "/a/b.wav" with name "b.wav"
      // changed to "c.wav" becomes "/a/c.wav". Otherwise the name changes alone.
      if (c.old_path.ends_with(c.old_name))
        c.new_path = c.old_path.substr(0, c.old_path.size() - c.old_name.size()) + c.new_name;
      break;
    case PathColumn::Pathname:
      c.new_folder = replace_literal(c.old_folder, find, replacement, case_sensitive);
      // The same rule at the front: the folder part is exchanged and the rest of the path kept,
      // but only when the path begins with the old folder.
      if (c.old_path.starts_with(c.old_folder)) c.new_path = c.new_folder + c.old_path.substr(c.old_folder.size());
      break;
    case PathColumn::FilePath: {
      c.new_path = replace_literal(c.old_path, find, replacement, case_sensitive);
      const std::size_t slash = c.new_path.rfind('/');
      // The new folder keeps the old one's style. For "/fx/a.wav" the last slash is at 3, so the
      // folder is "/fx/" if the old one ended in a slash and "/fx" if not.
      const bool trailing = c.old_folder.ends_with('/');
      if (slash == std::string::npos) {
        c.new_name = c.new_path;
        c.new_folder.clear();
      } else {
        c.new_name = c.new_path.substr(slash + 1);
        c.new_folder = c.new_path.substr(0, trailing ? slash + 1 : slash);
        // A file directly under the root has its slash at 0, and cutting before it would leave an
        // empty folder.
        if (slash == 0 && !trailing) c.new_folder = "/";
      }
      break;
    }
    case PathColumn::None:
      return std::nullopt;
  }
  // Returning none keeps the row out of the updates and out of the changed count.
  if (c.new_path == c.old_path && c.new_name == c.old_name && c.new_folder == c.old_folder) return std::nullopt;
  return c;
}

std::string record_id_column(sqlite3* db) {
  try {
    return record_id_of(table_columns(db, database::kRecordTable));
  } catch (const DbError& e) {
    throw MetadataError(fmt::format("Database query failed: {}", e.what()), MetadataFailure::Query);
  }
}

ReplaceOutcome replace_metadata_in(sqlite3* db, const MetadataReplace& request) {
  // Refused before any query, because an empty text would match every record that holds a value
  // and yet replace nothing.
  if (request.find.empty()) throw MetadataError("Nothing to find", MetadataFailure::Refused);
  const MetadataColumn column = resolve_metadata_column(db, request.column);
  // Read again in full because the writers need to know which optional columns and which record id
  // column this table has.
  const std::vector<TableColumn> cols = table_columns(db, database::kRecordTable);
  if (column.path != PathColumn::None) return replace_paths(db, request, column, cols);
  return replace_column(db, request, column, cols);
}

}  // namespace orvane::processing
