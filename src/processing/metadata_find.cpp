/*
 * Searches one column of the record table for a text, makes the hits the application's current
 * records and returns them as JSON. The state lock is taken once and held to the end, so query,
 * conversion and answer work on the same open source. The column name is resolved on a pooled
 * connection, the matching rows are read into plain structs, and these become records in parallel
 * once the connection has been given back. One shared cancel flag is watched by both the SQL query
 * and the parallel loop. The stored records are replaced only after both have succeeded.
 */
#include "processing/metadata_find.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/command_error.h"
#include "core/log.h"
#include "core/progress.h"
#include "database/cancel_request.h"
#include "database/gather.h"
#include "database/result_records.h"
#include "processing/metadata_replace.h"

namespace orvane::processing {
namespace {

constexpr std::string_view kTarget = "orvan_lib::commands";
constexpr const char* kAborted = "Aborted";
constexpr std::string_view kSearching = "Searching the database";
constexpr std::string_view kProcessing = "Processing records";
constexpr std::string_view kPreparing = "Preparing results";
constexpr std::size_t kRowsPerPiece = 4096;
constexpr std::uint64_t kProgressEvery = 1231;

// A conversion reads this once, when it works out its deadline, so a change made while it runs
// does not affect it.
std::atomic<std::int64_t> g_limit_ms{std::chrono::milliseconds(kFindProcessingLimit).count()};

// One found row, as read. Texts are absent for NULL (or another kind).
struct FoundRow {
  std::int64_t id = 0;
  // SQLite type codes of the first seven selected columns: 0 is the id, 1 to 3 the texts, 4 to 6
  // the numbers. They travel with the values because a NULL text and an empty one both leave an
  // empty string in this struct.
  int types[7] = {};
  std::int64_t channels = 0, bitdepth = 0, samplerate = 0;
  std::string filepath, duration, description;
  std::optional<std::string> value;
};

// Numbers are written out as text. NULL and blobs give no value, and the record then gets no value
// entry.
std::optional<std::string> value_text(const database::Statement& st, int column) {
  switch (st.column_type(column)) {
    case SQLITE_TEXT: return std::string(st.column_text(column));
    case SQLITE_INTEGER: return fmt::format_int(st.column_int64(column)).str();
    case SQLITE_FLOAT: return database::format_real_plain(st.column_double(column));
    default: return std::nullopt;
  }
}

// SQLite calls this while a statement runs; a nonzero answer makes the step fail with
// SQLITE_INTERRUPT, which query_rows reports as Aborted.
int stop_on_cancel(void*) { return database::CANCEL_REQUESTED.load() ? 1 : 0; }

// Stops the statements of a connection once the user cancels; the handler
// goes when the scope ends, before the connection returns to its pool.
class CancelWatch {
 public:
  // The handler is asked about every 1000 virtual machine instructions, so a long scan that finds
  // nothing can still be stopped. A connection holds just one such handler, so two watches on it
  // must not overlap.
  explicit CancelWatch(sqlite3* db) : db_(db) { sqlite3_progress_handler(db_, 1000, stop_on_cancel, nullptr); }
  ~CancelWatch() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  sqlite3* db_;
};

// The text in double quotes with special characters escaped, for the log.
std::string json_quoted(std::string_view text) {
  // Bytes that are not valid UTF-8 become the replacement character; with the default handler dump
  // would throw, and a log line could end the search.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the matches into memory, which lets the caller give the connection back before converting
// them. The connection must have been through resolve_metadata_column first, since that sets how
// unknown quoted names are treated.
std::vector<FoundRow> query_rows(sqlite3* db, const MetadataFind& request, const MetadataColumn& column) {
  std::vector<FoundRow> rows;
  CancelWatch watch(db);
  try {
    // The searched column is selected once more at index 7, so it is read the same way even when
    // it is also one of the fixed columns, such as description. Names cannot be bound as
    // parameters and are quoted into the text; the find text is bound.
    const std::string sql = fmt::format(
        "SELECT {}, filepath, duration, description, channels, bitdepth, samplerate, {} AS orvan_value FROM {} "
        "WHERE {}",
        record_id_column(db), database::quote_identifier(column.name), database::kRecordTable,
        metadata_match_condition(column, request.case_sensitive));
    database::Statement st(db, sql);
    st.bind_text(1, request.find);
    while (st.step()) {
      FoundRow r;
      // Types are taken before the values, because reading a value as another type can convert it
      // and make a later type query unreliable.
      for (int c = 0; c < 7; ++c) r.types[c] = st.column_type(c);
      r.id = st.column_int64(0);
      if (r.types[1] == SQLITE_TEXT) r.filepath = st.column_text(1);
      if (r.types[2] == SQLITE_TEXT) r.duration = st.column_text(2);
      if (r.types[3] == SQLITE_TEXT) r.description = st.column_text(3);
      r.channels = st.column_int64(4);
      r.bitdepth = st.column_int64(5);
      r.samplerate = st.column_int64(6);
      r.value = value_text(st, 7);
      rows.push_back(std::move(r));
    }
  } catch (const MetadataError& e) {
    throw core::CommandError(e.what());
  } catch (const database::DbError& e) {
    // The low byte is SQLite's primary code, so extended interrupt codes match too. Testing the
    // flag as well reports a database error that follows a cancel as Aborted, not as a failed
    // query.
    if (database::CANCEL_REQUESTED.load() || (e.code() & 0xff) == SQLITE_INTERRUPT) throw core::CommandError(kAborted);
    throw core::CommandError(fmt::format("Database query failed: {}", e.what()));
  }
  return rows;
}

// The rows as records, in row order, on the data-parallel pool; rows the
// preferences leave out (safe folders) are dropped.
records::RecordGroup match_metadata_rows(const std::vector<FoundRow>& rows, const core::AppHandle& app,
                                const records::Preferences& prefs) {
  const records::Enabled enabled{};
  const database::RecordBuildContext ctx = database::make_build_context(enabled, prefs, {});
  const std::size_t n = rows.size();
  // Rounds up so a partial last piece counts: 10000 rows give (10000 + 4095) / 4096 = 3 pieces of
  // 4096, 4096 and 1808 rows. No rows give no pieces, so the loop body, which divides by n, never
  // runs.
  const std::size_t pieces = (n + kRowsPerPiece - 1) / kRowsPerPiece;
  // Each piece fills its own group, chosen by index, so no lock is needed and joining them in
  // index order restores the row order whichever task ends first.
  std::vector<records::RecordGroup> out(pieces);
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stopped{false}, late{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_limit_ms.load());
  // One empty optional that the rows point to; it must outlive the parallel loop.
  const std::optional<std::string_view> no_extras;

  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t piece) {
    const std::size_t first = piece * kRowsPerPiece;
    const std::size_t last = std::min(n, first + kRowsPerPiece);
    records::RecordGroup& mine = out[piece];
    mine.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
      // This leaves only the current piece; the others end at their own next check. The partly
      // filled groups are dropped by the throw after the loop.
      if (stopped.load(std::memory_order_relaxed)) return;
      // Every row gets a distinct k across the tasks, so a single task reports at each multiple of
      // 1231. It counts rows begun: with 10000 rows, k = 1231 reports 123100 / 10000 = 12 percent.
      const std::uint64_t k = done.fetch_add(1, std::memory_order_relaxed);
      if (k % kProgressEvery == 0) {
        if (database::CANCEL_REQUESTED.load()) stopped = true;
        if (std::chrono::steady_clock::now() > deadline) stopped = late = true;
        core::report_status(app, "Processing Records", k * 100 / n, fmt::format("Processing: {}/{} Records", k, n));
      }
      const FoundRow& r = rows[i];
      database::GatherRow row;
      row.recid_type = r.types[0];
      row.recid = r.id;
      row.filepath_type = r.types[1];
      row.filepath = r.filepath;
      row.duration_type = r.types[2];
      row.duration = r.duration;
      row.description_type = r.types[3];
      row.description = r.description;
      row.channels_type = r.types[4];
      row.channels = r.channels;
      row.bitdepth_type = r.types[5];
      row.bitdepth = r.bitdepth;
      row.samplerate_type = r.types[6];
      row.samplerate = r.samplerate;
      row.extras = &no_extras;
      auto rec = database::file_record_from_row(row, ctx);
      if (!rec) continue;
      if (r.value) rec->column_values.set(records::kValueColumn, *r.value);
      rec->algorithms.insert(records::Algorithm::Replace);
      rec->algorithms.remove(records::Algorithm::Keep);
      mine.push_back(std::move(*rec));
    }
  });
  // A timeout sets both flags, so it is tested first; otherwise it would be reported as Aborted.
  if (late) throw core::CommandError("Processing timed out after 60 seconds");
  if (stopped) throw core::CommandError(kAborted);

  records::RecordGroup all;
  all.reserve(n);
  for (auto& piece : out)
    for (auto& rec : piece) all.push_back(std::move(rec));
  return all;
}

// A name that is neither a column of the record table nor the record id
// under one of SQLite's own names.
bool names_no_record_column(sqlite3* db, std::string_view name) {
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // SQLite accepts these names for the row id although the table's column list need not show them.
  // Without this test they would count as unknown and be searched instead of refused.
  if (lower == "rowid" || lower == "oid" || lower == "_rowid_") return false;
  return !record_table_has_column(db, name);
}

}  // namespace

void set_find_processing_limit_for_testing(std::chrono::milliseconds limit) { g_limit_ms = limit.count(); }

std::string run_find_metadata(const core::AppHandle& app, database::SharedAppState& state, const MetadataFind& request) {
  core::log::info(kTarget, "Starting Search");
  core::ProgressStagesGuard stages({{std::string(kSearching), 3.0},
                                   {std::string(kProcessing), 1.0},
                                   {std::string(kPreparing), 1.0}});
  core::begin_stage(app, kSearching);
  core::emit_search_status(app, "Metadata Search", 0, "Searching for records...");
  core::report_status(app, "Metadata Search", 0, "Preparing SQL query...");
  // A cancel from before this find does not stop it.
  database::CANCEL_REQUESTED.store(false);

  auto guard = database::lock_app_state(state);
  // The remembered search is gone even if this find fails later, while the stored records stay
  // until new ones are ready.
  guard->last_search.reset();
  std::shared_ptr<database::SqlitePool> pool;
  try {
    pool = guard->db.sqlite_pool();
  } catch (const std::exception& e) {
    throw core::CommandError(e.what());
  }
  auto conn = pool->acquire();
  MetadataColumn column;
  try {
    column = resolve_metadata_column(conn.get(), request.column);
  } catch (const MetadataError& e) {
    // A column the table lacks fails in the query itself, with the
    // database's own words; the columns a replacement may never change are
    // refused here already, before the user prepares one.
    if (e.kind() != MetadataFailure::Refused || !names_no_record_column(conn.get(), request.column))
      throw core::CommandError(e.what());
    // The name is used as typed. Resolving has already stopped SQLite from reading an unknown
    // quoted name as a string, so the query fails instead of searching the name's own letters.
    column = MetadataColumn{request.column, PathColumn::None};
  }

  core::report_status(app, "Metadata Search", 10, "Querying Database...");
  std::vector<FoundRow> rows = query_rows(conn.get(), request, column);
  // Returns the connection to the pool now, as the conversion needs only the rows.
  conn = {};
  const std::size_t found = rows.size();
  core::report_status(app, "Metadata Search", 20, fmt::format("{} Records Found", found));
  core::log::info(kTarget, "Metadata search for {} in {} ({}): {} rows found", json_quoted(request.find), column.name,
            request.case_sensitive ? "matching case" : "any case", found);

  core::begin_stage(app, kProcessing);
  core::emit_search_status(app, "Metadata Record Retrieval", 50, fmt::format("{} Records Found", found));
  records::RecordGroup records = match_metadata_rows(rows, app, request.prefs);
  rows.clear();
  // clear alone keeps the capacity; this asks for the row memory back before the JSON is built.
  rows.shrink_to_fit();
  const std::size_t kept = records.size();
  core::emit_search_status(app, "Metadata Record Retrieval", 90, fmt::format("{} Records Processed", kept));
  core::report_status(app, "Metadata Record Retrieval", 100, fmt::format("{} Records Processed", kept));

  records::RecordGroups groups;
  groups.push_back(std::move(records));
  // Reached only on success, so a cancel, timeout or query error leaves the former records in
  // place. A find without matches still stores one empty group.
  guard->db.records = std::move(groups);
  core::emit_search_status(app, "Metadata Record Retrieval", 100, fmt::format("{} Records Processed", kept));
  core::log::info(kTarget, "Search Ended");

  // The answer is written while the state is still held, so another task
  // cannot change the records between the find and its answer.
  core::begin_stage(app, kPreparing);
  return database::result_groups_json(guard->db.records, app);
}

}  // namespace orvane::processing
