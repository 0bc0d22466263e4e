/*
 * Merges the rows of another store file into the target through one SQLite connection with the
 * source attached as src. import_merge opens and limits the connection, checks the source's
 * objects and table declarations, has import_sql write one statement per table for the source's
 * version and columns, and runs each over row-id ranges. All rows go in within a single
 * transaction, so a cancel or an error leaves the target's rows as they were. MergeCleanup
 * detaches the source and closes the connection at the end.
 */
#include "store/import_merge.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "store/path_key.h"
#include "core/log.h"
#include "store/migrations.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"

namespace orvane::store {

namespace {
// The outer parentheses let this be joined with AND and OR in larger conditions without changing
// its meaning.
constexpr const char* kAiff =
    "(lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc')";
const std::string kIndent17(17, ' ');

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

bool has(const SourceColumns& c, const std::string& table, const std::string& column) {
  auto it = c.find(table);
  return it != c.end() && it->second.count(column);
}

// The source is attached by a file: URI, where ? starts the parameters, # a fragment and % an
// escape. The path a#1%.db becomes a%231%25.db.
std::string escape_uri_path(const std::string& path) {
  std::string out;
  for (char ch : path) {
    if (ch == '#')
      out += "%23";
    else if (ch == '%')
      out += "%25";
    else if (ch == '?')
      out += "%3F";
    else
      out += ch;
  }
  return out;
}

// The condition a source row meets when every column the merge reads holds
// the type the store's schema means; other rows are skipped.
std::string typed_row_condition(const SourceColumns& columns, const std::string& table) {
  struct Rule {
    const char* column;
    const char* type;
    bool nullable;
  };
  static const std::map<std::string, std::vector<Rule>> rules = {
      {"files",
       {{"path", "text", false}, {"size", "integer", false}, {"mtime_ns", "integer", false},
        {"dual_mono", "integer", true}, {"fingerprint", "blob", true}, {"fingerprint_version", "integer", true},
        {"audio_hash", "blob", true}, {"block_hash", "blob", true}}},
      {"levels", {{"path", "text", false}, {"size", "integer", false}, {"mtime_ns", "integer", false},
                  {"data", "blob", false}}},
      {"details",
       {{"path", "text", false}, {"size", "integer", false}, {"mtime_ns", "integer", false},
        {"duration", "text", true}, {"channels", "integer", true}, {"bitdepth", "integer", true},
        {"samplerate", "integer", true}, {"description", "text", true}, {"bwdate", "text", true}}},
  };
  std::vector<std::string> parts;
  // A missing required column adds "0", which makes the condition false for every row; a missing
  // nullable one adds nothing. For size the test is typeof(size) = 'integer', while dual_mono may
  // also be NULL.
  for (const auto& r : rules.at(table)) {
    if (!has(columns, table, r.column)) {
      if (!r.nullable) parts.push_back("0");
      continue;
    }
    parts.push_back(r.nullable ? fmt::format("({0} IS NULL OR typeof({0}) = '{1}')", r.column, r.type)
                               : fmt::format("typeof({}) = '{}'", r.column, r.type));
  }
  if (table == "files" && has(columns, table, "dual_mono")) parts.push_back("(dual_mono IS NULL OR dual_mono IN (0, 1, 2))");
  return join(parts, " AND ");
}

// Runs the cleanup of a merge on every way out.
struct MergeCleanup {
  // Held by reference, so the connection must be declared before this object and outlive it.
  Connection& conn;
  bool attached = false;
  bool committed = false;
  ~MergeCleanup() {
    // Errors are swallowed one by one: a destructor must not throw, and a failed step must not
    // keep the later ones from running.
    auto quiet = [&](const char* sql) {
      try {
        conn.exec(sql);
      } catch (...) {
      }
    };
    if (attached) {
      // The rollback comes first because SQLite can't detach a database inside a transaction. Some
      // errors make SQLite roll back by itself, so the autocommit state is asked before trying.
      if (!committed && !sqlite3_get_autocommit(conn.raw())) quiet("ROLLBACK");
      quiet("DETACH DATABASE src");
      // Goes back from the DELETE journal that import_merge sets for the merge.
      quiet("PRAGMA journal_mode = WAL");
    }
    conn.close();
  }
};
}  // namespace

// Turns stale values into NULL while reading. For dual_mono with the conditions dual_mono = 1 and
// dual_mono = 0 it gives CASE WHEN dual_mono = 1 OR dual_mono = 0 THEN NULL ELSE dual_mono END.
std::string reset_expression(const std::string& column, const std::vector<std::string>& conditions) {
  if (conditions.empty()) return column;
  return fmt::format("CASE WHEN {} THEN NULL ELSE {} END", join(conditions, " OR "), column);
}

// Returns pairs of table name and INSERT ... SELECT in the order files, levels, details, leaving
// out tables the source lacks. Parameters ?1 and ?2 bound the row ids. With direction false the
// target's values win, with true the source's. import_merge relies on files coming first when it
// decides about the index.
std::vector<std::pair<std::string, std::string>> import_sql(std::int64_t v, const SourceColumns& columns,
                                                            bool direction) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string aiff = kAiff;
  if (columns.count("files")) {
    // Each list collects the conditions under which a value from a source of version v is dropped.
    // A version 4 source loses dual_mono = 0, and dual_mono = 2 for AIFF names, but keeps 1; from
    // version 10 on nothing in this table is reset.
    std::vector<std::string> dual, fp, hash;
    if (v <= 2) dual.push_back("lower(path) LIKE '%.wv'");
    if (v <= 3) dual.push_back("dual_mono = 1");
    if (v <= 4) dual.push_back("dual_mono = 0");
    if (v <= 9) dual.push_back("(dual_mono = 2 AND " + aiff + ")");
    if (v <= 5) fp.push_back("lower(path) LIKE '%.wv'");
    if (v <= 9) fp.push_back("(length(fingerprint) = 0 AND " + aiff + ")");
    if (v <= 9) hash.push_back("(length(audio_hash) = 0 AND " + aiff + ")");
    std::string dual_e = reset_expression("dual_mono", dual);
    std::string fp_e = "NULL", fpv_e = "NULL", hash_e = "NULL";
    // A fingerprint means something only with its version, so both are read or neither is, and
    // both are reset by the same conditions.
    if (has(columns, "files", "fingerprint") && has(columns, "files", "fingerprint_version")) {
      fp_e = reset_expression("fingerprint", fp);
      fpv_e = reset_expression("fingerprint_version", fp);
    }
    if (has(columns, "files", "audio_hash")) hash_e = reset_expression("audio_hash", hash);
    // A block hash holds the size and time it was taken with, so it can't
    // vouch for another version of the file.
    const std::string block_e = has(columns, "files", "block_hash") ? "block_hash" : "NULL";
    std::string conflict;
    if (!direction) {
      // Fills only the gaps of a row taken from the same size and time; a row that differs in
      // either is left alone. The version follows the fingerprint: it comes from the source only
      // when the target had none. SQLite evaluates all right-hand sides on the old row, so the
      // order of the assignments doesn't matter.
      conflict =
          "ON CONFLICT(path) DO UPDATE SET\n"
          "    dual_mono = COALESCE(files.dual_mono, excluded.dual_mono),\n"
          "    fingerprint_version = CASE WHEN files.fingerprint IS NULL THEN excluded.fingerprint_version ELSE "
          "files.fingerprint_version END,\n"
          "    fingerprint = COALESCE(files.fingerprint, excluded.fingerprint),\n"
          "    audio_hash = COALESCE(files.audio_hash, excluded.audio_hash),\n"
          "    block_hash = COALESCE(files.block_hash, excluded.block_hash)\n"
          "    WHERE files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns";
    } else {
      // For the same size and time the source's values win and the target's fill its gaps.
      // Otherwise the whole source row is taken, NULLs included, because the target's values
      // belong to another state of the file and must not be paired with the new size and time.
      conflict =
          "ON CONFLICT(path) DO UPDATE SET\n"
          "    dual_mono = CASE WHEN files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns\n"
          "        THEN COALESCE(excluded.dual_mono, files.dual_mono) ELSE excluded.dual_mono END,\n"
          "    fingerprint_version = CASE WHEN files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns "
          "AND excluded.fingerprint IS NULL\n"
          "        THEN files.fingerprint_version ELSE excluded.fingerprint_version END,\n"
          "    fingerprint = CASE WHEN files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns\n"
          "        THEN COALESCE(excluded.fingerprint, files.fingerprint) ELSE excluded.fingerprint END,\n"
          "    audio_hash = CASE WHEN files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns\n"
          "        THEN COALESCE(excluded.audio_hash, files.audio_hash) ELSE excluded.audio_hash END,\n"
          "    block_hash = CASE WHEN files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns\n"
          "        THEN COALESCE(excluded.block_hash, files.block_hash) ELSE excluded.block_hash END,\n"
          "    size = excluded.size,\n"
          "    mtime_ns = excluded.mtime_ns";
    }
    // The range leaves out ?1 and includes ?2, so neighbouring ranges neither miss nor repeat a
    // row. SQLite also needs a WHERE in the SELECT, or it could read ON CONFLICT as the start of a
    // join condition.
    out.emplace_back("files",
                     fmt::format("INSERT INTO main.files (path, size, mtime_ns, dual_mono, fingerprint, "
                                 "fingerprint_version, audio_hash, block_hash)\n{0}SELECT path, size, mtime_ns, {1}, {2}, "
                                 "{3}, {4}, {7} FROM src.files WHERE rowid > ?1 AND rowid <= ?2 AND {6}\n{0}{5}",
                                 kIndent17, dual_e, fp_e, fpv_e, hash_e, conflict,
                                 typed_row_condition(columns, "files"), block_e));
  }
  if (columns.count("levels")) {
    // Empty outlines of AIFF names from versions before 10 are left out as whole rows, since data
    // can't be set to NULL the way the columns of files are.
    std::string filter = v < 10 ? " AND NOT (length(data) = 0 AND " + aiff + ")" : "";
    // A level row is replaced whole or not touched: without direction the target's row stays even
    // if its size or time differs from the source's.
    std::string conflict = direction ? "ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = "
                                       "excluded.mtime_ns, data = excluded.data"
                                     : "ON CONFLICT(path) DO NOTHING";
    out.emplace_back("levels", fmt::format("INSERT INTO main.levels (path, size, mtime_ns, data)\n{0}SELECT path, "
                                           "size, mtime_ns, data FROM src.levels WHERE rowid > ?1 AND rowid <= "
                                           "?2 AND {3}{1}\n{0}{2}",
                                           kIndent17, filter, conflict, typed_row_condition(columns, "levels")));
  }
  if (columns.count("details")) {
    std::string bwdate = has(columns, "details", "bwdate") ? "bwdate" : "NULL";
    // Sources before version 11 bring no details for WAV and BWF names; their other details are
    // still read.
    std::string filter = v < 11 ? " AND NOT (lower(path) LIKE '%.wav' OR lower(path) LIKE '%.bwf')" : "";
    std::string conflict =
        direction ? "ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns, duration = "
                    "excluded.duration,\n" +
                        std::string(21, ' ') +
                        "channels = excluded.channels, bitdepth = excluded.bitdepth, samplerate = "
                        "excluded.samplerate,\n" +
                        std::string(21, ' ') + "description = excluded.description, bwdate = excluded.bwdate"
                  : "ON CONFLICT(path) DO NOTHING";
    out.emplace_back("details",
                     fmt::format("INSERT INTO main.details (path, size, mtime_ns, duration, channels, bitdepth, "
                                 "samplerate, description, bwdate)\n{0}SELECT path, size, mtime_ns, duration, channels, "
                                 "bitdepth, samplerate, description, {1}\n{0}FROM src.details WHERE rowid > ?1 AND "
                                 "rowid <= ?2 AND {4}{2}\n{0}{3}",
                                 kIndent17, bwdate, filter, conflict, typed_row_condition(columns, "details")));
  }
  return out;
}

// Called before the source is attached, so the limits already hold when its schema is first read.
// They apply to the whole connection: triggers and views of the target don't run during the merge
// either, and a value longer than kMaxImportedValueBytes fails the statement.
void harden_connection(Connection& conn) {
  int unused = 0;
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, &unused);
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &unused);
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &unused);
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, &unused);
  sqlite3_limit(conn.raw(), SQLITE_LIMIT_LENGTH, kMaxImportedValueBytes);
  conn.exec("PRAGMA trusted_schema = OFF");
}

// Refuses triggers, views and virtual tables in either mode. With strict set it also accepts only
// the listed tables, the index files_saved and the indexes SQLite makes itself; without it,
// unknown tables are left for check_source_tables to judge. The SQL text is coalesced because
// automatic indexes have none.
void check_store_objects(Connection& conn, const std::string& schema, bool strict) {
  static const std::set<std::string> tables = {"files",        "levels",       "details",     std::string(kMigrationTable),
                                               "sqlite_stat1", "sqlite_stat4", "sqlite_sequence"};
  Statement st = conn.prepare(fmt::format("SELECT type, name, coalesce(sql, '') FROM {}.sqlite_master", schema));
  while (st.step()) {
    const std::string type = st.text(0), name = st.text(1), sql = st.text(2);
    auto refuse = [&](const std::string& why) { throw StoreError(kNotStoreText, why); };
    if (type == "trigger" || type == "view") refuse(fmt::format("it holds the {} \u201c{}\u201d", type, name));
    // rfind from position 0 tests only for a prefix, so the words appearing later in a declaration
    // don't count.
    if (type == "table" && sql.rfind("CREATE VIRTUAL", 0) == 0)
      refuse(fmt::format("it holds the virtual table \u201c{}\u201d", name));
    if (!strict) continue;
    if (type == "table" && !tables.count(name)) refuse(fmt::format("it holds the table \u201c{}\u201d", name));
    if (type == "index" && name != "files_saved" && name.rfind("sqlite_autoindex_", 0) != 0)
      refuse(fmt::format("it holds the index \u201c{}\u201d", name));
  }
}

void check_store_tables_match(Connection& conn) {
  // A store's tables are exactly what the migrations make of them.
  static const std::map<std::string, std::string> reference = [] {
    // Runs once, on the first call, by applying every built-in migration to an empty in-memory
    // database; later calls reuse the map.
    Connection mem(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    for (const auto& m : builtin_migrations()) mem.exec(m.sql);
    std::map<std::string, std::string> out;
    Statement st = mem.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    while (st.step()) out[st.text(0)] = st.text(1);
    return out;
  }();
  for (const auto& [name, sql] : reference) {
    Statement st = conn.prepare("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    // The declarations are compared as text, so even different spacing in the same columns is
    // refused. A missing table fails here too.
    if (!st.step() || st.text(0) != sql)
      throw StoreError(kNotStoreText, fmt::format("its table \u201c{}\u201d is not declared as a store's", name));
  }
}

namespace {
// The tables of a store at `version`, as the migrations up to it declare them.
std::map<std::string, std::string> tables_at_version(std::int64_t version) {
  Connection mem(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  // For version 3 this applies the migrations numbered up to 3 and skips later ones, so an older
  // source is held to the schema of its own time.
  for (const auto& m : builtin_migrations())
    if (m.version <= version) mem.exec(m.sql);
  std::map<std::string, std::string> out;
  Statement st = mem.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
  while (st.step()) out[st.text(0)] = st.text(1);
  return out;
}
}  // namespace

// Computed columns are refused in a source of any version. Beyond that, for versions known here,
// each table must be declared exactly as the migrations up to that version leave it. The check
// goes one way: a table the source lacks is not refused here.
void check_source_tables(Connection& conn, const std::string& schema, std::int64_t version) {
  Statement st = conn.prepare(fmt::format("SELECT name, coalesce(sql, '') FROM {}.sqlite_master WHERE type = 'table'", schema));
  std::vector<std::pair<std::string, std::string>> found;
  while (st.step()) found.emplace_back(st.text(0), st.text(1));
  for (const auto& [name, sql] : found) {
    // Generated columns compute what is read: a few bytes can expand to any size.
    Statement cols = conn.prepare("SELECT name FROM pragma_table_xinfo(?, ?) WHERE hidden != 0");
    cols.bind(1, name).bind(2, schema);
    if (cols.step())
      throw StoreError(kNotStoreText,
                       fmt::format("its table \u201c{}\u201d has the computed column \u201c{}\u201d", name, cols.text(0)));
  }
  if (version > latest_schema_version()) return;  // a newer store: only the columns known here are read
  static const std::set<std::string> own = {std::string(kMigrationTable), "sqlite_stat1", "sqlite_stat4",
                                            "sqlite_sequence"};
  const auto reference = tables_at_version(version);
  for (const auto& [name, sql] : found) {
    if (own.count(name)) continue;
    auto it = reference.find(name);
    if (it == reference.end()) throw StoreError(kNotStoreText, fmt::format("it holds the table \u201c{}\u201d", name));
    if (it->second != sql)
      throw StoreError(kNotStoreText, fmt::format("its table \u201c{}\u201d is not declared as a store's", name));
  }
}

// Returns how many source files rows passed the type test, whether or not they changed the target,
// and puts the number of unreadable rows in skipped when that isn't null. The source is attached
// read-only. lo and hi are this merge's share of a progress scale of 1000. Cancelling throws
// StoreError("Cancelled") and rolls back.
std::uint64_t import_merge(const core::AppHandle& app, const fs::path& target, const fs::path& source,
                           const std::atomic<bool>& cancel, std::uint64_t lo, std::uint64_t hi, bool direction,
                           std::uint64_t* skipped) {
  Connection conn;
  try {
    // SQLITE_OPEN_URI is needed for the later ATTACH to take its argument as a URI; without it
    // mode=ro would be part of a file name.
    conn = Connection(target.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    conn.set_busy_timeout_ms(5000);
    harden_connection(conn);
    conn.exec("PRAGMA journal_mode = DELETE");
    conn.exec("PRAGMA synchronous = NORMAL");
    conn.exec("PRAGMA auto_vacuum = INCREMENTAL");
    conn.exec("PRAGMA cache_size = -262144");
    conn.exec("PRAGMA temp_store = memory");
  } catch (const SqliteError& e) {
    throw StoreError("couldn't open " + store::display_text(target), e);
  }
  // Declared ahead of the statements that follow, so they are destroyed before it detaches the
  // source and closes the connection.
  MergeCleanup cleanup{conn};
  // 2 is incremental. An existing database without auto-vacuum takes the new mode only through a
  // VACUUM, which rewrites the whole file, so it is skipped from 1 GB up: 250,000 pages of 4096
  // bytes are 1,024,000,000 and stay as they are.
  if (conn.query_int("PRAGMA auto_vacuum").value_or(0) != 2) {
    std::int64_t bytes = conn.query_int("PRAGMA page_size").value_or(0) * conn.query_int("PRAGMA page_count").value_or(0);
    if (bytes <= 999'999'999) conn.exec("VACUUM");
  }
  // immutable makes SQLite read the file without locks or side files and ignore any write-ahead
  // log. A log with content may hold rows the main file lacks, so the source is then opened
  // without it.
  const bool immutable = !non_empty_file(source.native() + "-wal");
  const std::string uri = fmt::format("file:{}?mode=ro{}", escape_uri_path(store::lossy_utf8(source.native())),
                                      immutable ? "&immutable=1" : "");
  try {
    Statement attach = conn.prepare("ATTACH DATABASE ? AS src");
    attach.bind(1, uri).run();
  } catch (const SqliteError& e) {
    throw StoreError("couldn't open " + store::display_text(source), e);
  }
  // Set only once ATTACH has succeeded, so the cleanup never detaches a database that isn't there.
  cleanup.attached = true;

  std::set<std::string> tables;
  {
    Statement st = conn.prepare("SELECT name FROM src.sqlite_master WHERE type = 'table'");
    while (st.step()) tables.insert(st.text(0));
  }
  if (!tables.count("files")) throw StoreError(kNotStoreText);
  check_store_objects(conn, "src", /*strict=*/false);

  // A store without a migration table, or with no successful migration in it, is treated as
  // version 1.
  std::int64_t version = 1;
  if (tables.count(std::string(kMigrationTable))) {
    version = conn.query_int(fmt::format("SELECT MAX(version) FROM src.{} WHERE success = true", kMigrationTable))
                  .value_or(1);
    if (version > latest_schema_version())
      core::log::info("orvan_lib::orvan_db",
                "Importing saved audio data from a newer version ({}): only what this version knows is read", version);
  }
  check_source_tables(conn, "src", version);
  SourceColumns columns;
  for (const char* table : {"files", "levels", "details"}) {
    if (!tables.count(table)) continue;
    Statement st = conn.prepare("SELECT name FROM pragma_table_info(?, 'src')");
    st.bind(1, table);
    auto& set = columns[table];
    while (st.step()) set.insert(st.text(0));
  }
  auto statements = import_sql(version, columns, direction);

  // Each table is read in about a hundred row-id ranges from its lowest row
  // id to its highest; the step never overflows, whatever ids the file holds.
  struct Span {
    std::int64_t first = 0, last = 0;  // rows first < rowid <= last
    std::uint64_t step = 1, steps = 0;
  };
  std::vector<Span> spans;
  std::uint64_t total_steps = 0, skipped_rows = 0;
  for (const auto& [table, _] : statements) {
    Span sp;
    Statement st = conn.prepare(fmt::format("SELECT MIN(rowid), MAX(rowid) FROM src.{}", table));
    if (st.step() && !st.is_null(0)) {
      std::int64_t lo_id = st.int64(0), hi_id = st.int64(1);
      if (lo_id == std::numeric_limits<std::int64_t>::min()) ++skipped_rows;  // no range can hold it
      // The lower bound is exclusive, hence one below the lowest id, and never above 0: lowest id
      // 5 starts at 0, lowest id -3 at -4. The smallest possible id has nothing below it, so it is
      // not decremented.
      sp.first = std::min<std::int64_t>(lo_id == std::numeric_limits<std::int64_t>::min() ? lo_id : lo_id - 1, 0);
      sp.last = hi_id;
      // An empty table keeps zero steps, and its range loop doesn't run.
      if (sp.last > sp.first) {
        // Subtracting as unsigned gives the right width even where the signed difference would
        // overflow. A width of 250,000 gives steps of 2500 and 100 of them; a width of 2500 gives
        // the minimum step of 1000 and so 3.
        std::uint64_t width = static_cast<std::uint64_t>(sp.last) - static_cast<std::uint64_t>(sp.first);
        sp.step = std::max<std::uint64_t>(width / 100, 1000);
        sp.steps = width / sp.step + (width % sp.step ? 1 : 0);
      }
    }
    // The condition is built so that it never comes out NULL, so NOT finds each row the merge
    // statement leaves out for its types.
    Statement bad = conn.prepare(
        fmt::format("SELECT COUNT(*) FROM src.{} WHERE NOT ({})", table, typed_row_condition(columns, table)));
    if (bad.step()) skipped_rows += static_cast<std::uint64_t>(bad.int64(0));
    total_steps += sp.steps;
    spans.push_back(sp);
  }
  // report divides by this, so it must not be 0 when all tables are empty.
  total_steps = std::max<std::uint64_t>(total_steps, 1);

  // What the merge may add to the target: the source's own bytes with room
  // for the target's indexes and pages. Anything beyond is not a store's data.
  std::uint64_t source_bytes = 0;
  for (const char* side : {"", "-wal"}) {
    std::error_code ec;
    auto n = fs::file_size(source.native() + side, ec);
    if (!ec) source_bytes += n;
  }
  // A source of 10,000,000 bytes allows 107,108,864 bytes, which is 26,149 whole pages of 4096.
  // The fixed 64 MiB keeps small sources from hitting the limit through page rounding and indexes.
  const std::uint64_t budget = 4 * source_bytes + 64 * 1024 * 1024;
  // SQLite itself holds the target to that many new pages: a statement that
  // would pass it fails at once instead of after writing everything.
  const std::int64_t page_size = std::max<std::int64_t>(conn.query_int("PRAGMA main.page_size").value_or(4096), 512);
  const std::int64_t pages_before = conn.query_int("PRAGMA main.page_count").value_or(0);
  conn.query_int(fmt::format("PRAGMA main.max_page_count = {}",
                             pages_before + static_cast<std::int64_t>(budget / static_cast<std::uint64_t>(page_size))));
  auto over_budget = [&] {
    return StoreError("stopped reading " + store::display_text(source),
                      fmt::format("its rows would add more than {} MB to the saved audio data, far more than the "
                                  "file holds",
                                  budget / 1'000'000));
  };

  conn.exec("BEGIN");
  std::optional<std::string> index_sql;
  if (!statements.empty() && statements.front().first == "files") {
    // Compares highest row ids, not row counts: with 1000 in the target, a source reaching 251
    // drops the index and one reaching 250 keeps it. For a large import, building the index once
    // at the end costs less than updating it for each row. The drop is inside the transaction, so
    // a rollback brings the index back.
    std::int64_t f = spans.front().last;
    std::int64_t m = conn.query_int("SELECT COALESCE(MAX(rowid), 0) FROM main.files").value_or(0);
    if (f > m / 4) {
      Statement st = conn.prepare("SELECT sql FROM main.sqlite_master WHERE type = 'index' AND name = ?");
      st.bind(1, "files_saved");
      if (st.step() && !st.is_null(0)) index_sql = st.text(0);
      if (index_sql) conn.exec(fmt::format("DROP INDEX main.{}", "files_saved"));
    }
  }
  // Progress goes out as each table starts, at most every quarter second
  // between, and at the end.
  auto last_report = std::chrono::steady_clock::now();
  auto report = [&](std::uint64_t done, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < std::chrono::milliseconds(250)) return;
    last_report = now;
    // Maps finished steps into lo to hi: with lo 200, hi 800 and 50 of 100 steps it sends 500.
    emit_transfer_progress(app, lo + (hi - lo) * std::min(done, total_steps) / total_steps, 1000);
  };
  report(0, true);
  std::uint64_t done_steps = 0, count = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    Statement st = conn.prepare(statements[i].second);
    const Span& sp = spans[i];
    if (i > 0) report(done_steps, true);  // each table's start
    for (std::int64_t pos = sp.first; pos < sp.last;) {
      // Asked before each range, so a cancel waits for at most the statement now running.
      if (cancel.load()) throw StoreError("Cancelled");
      std::uint64_t left = static_cast<std::uint64_t>(sp.last) - static_cast<std::uint64_t>(pos);
      // The sum is formed only when it stays below sp.last; from 2000 with step 1000 and last id
      // 2500 the range ends at 2500.
      std::int64_t next = left <= sp.step ? sp.last : pos + static_cast<std::int64_t>(sp.step);
      // SQLite refuses new bindings on a statement that has run and not been reset.
      st.reset();
      try {
        st.bind(1, pos).bind(2, next).run();
      } catch (const SqliteError& e) {
        // Extended result codes keep the primary code in their low byte, so the mask matches each
        // variant of SQLITE_FULL.
        if ((e.code() & 0xff) == SQLITE_FULL) throw over_budget();
        throw;
      }
      pos = next;
      report(++done_steps, false);
    }
    if (statements[i].first == "files")
      count = static_cast<std::uint64_t>(
          conn.query_int(fmt::format("SELECT COUNT(*) FROM src.files WHERE {}", typed_row_condition(columns, "files")))
              .value_or(0));
  }
  report(total_steps, true);
  if (skipped) *skipped = skipped_rows;
  if (skipped_rows)
    core::log::warn("orvan_lib::orvan_db", "Import skipped {} rows of {} whose values are not of the saved audio data's types",
              skipped_rows, store::display_text(source));
  try {
    // Still inside the transaction and under the page limit, since the rebuilt index takes new
    // pages too.
    if (index_sql) conn.exec(*index_sql);
  } catch (const SqliteError& e) {
    if ((e.code() & 0xff) == SQLITE_FULL) throw over_budget();
    throw;
  }
  conn.exec("COMMIT");
  // Set only after COMMIT has returned, so a failed commit is still rolled back by the cleanup.
  cleanup.committed = true;
  return count;
}

}  // namespace orvane::store
