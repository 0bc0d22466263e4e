#include "database/gather.h"

#include <fmt/format.h>
#include <tbb/concurrent_queue.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

#include "core/log.h"
#include "core/progress.h"
#include "platform/memory_advice.h"
#include "audio/split/split_names.h"
#include "database/columns.h"
#include "platform/file_status.h"
#include "platform/volumes.h"
#include "records/durations.h"
#include "records/filename_keys.h"
#include "core/path_names.h"

namespace orvane::database {

using records::Algorithm;

namespace {

constexpr std::string_view kRecordTarget = "orvan_lib::database::filerecord";
constexpr std::size_t kChunkRows = 1024;
// A chunk also ends once its texts reach this size, so that a few records of
// megabytes each are read into several chunks and made side by side.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

bool fits_u32(std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); }

std::uint32_t u32_or_zero(int type, std::int64_t v) {
  return (type == SQLITE_INTEGER && fits_u32(v)) ? static_cast<std::uint32_t>(v) : 0;
}

// Reads a text column: TEXT as stored (bytes that are not UTF-8 kept, so
// that keys tell such values apart), NULL as empty, any other storage class
// as `fallback`. A text the reader already copied out is taken as it is.
std::string text_or(int type, std::string_view text, std::string* owned, std::string_view fallback) {
  if (type == SQLITE_TEXT) return owned ? std::move(*owned) : std::string(text);
  if (type == SQLITE_NULL) return {};
  return std::string(fallback);
}

std::unordered_set<std::int64_t> playlist_ids(sqlite3* db, std::string_view statement) {
  Statement st(db, statement);
  std::unordered_set<std::int64_t> ids;
  while (st.step())
    if (st.column_type(0) == SQLITE_INTEGER) ids.insert(st.column_int64(0));
  return ids;
}

// A row as the reader leaves it: numbers, storage classes and where its
// texts lie in the chunk's byte buffer. Copying the texts into one reused
// buffer keeps allocations (and the first touch of new memory) out of the
// single reading thread; the workers make the records' own strings.
// A text of a megabyte or more is not copied into the chunk's buffer but
// into a string of its own, which the record takes over: a cell of
// megabytes is copied once between the statement and the record.
struct RawText {
  std::uint32_t offset = 0, size = 0;
  bool present = false;
  std::string* owned = nullptr;  // the text's own string, when it has one
};
struct RawRow {
  int types[7] = {};
  std::int64_t recid = 0, channels = 0, bitdepth = 0, samplerate = 0;
  RawText filepath, duration, description;
  std::string filepath_text, duration_text, description_text;  // long texts
};

constexpr std::size_t kOwnedText = std::size_t{1} << 20;

void put_text(std::string& bytes, std::string_view text, RawText& slot, std::string& own) {
  slot.present = true;
  if (text.size() >= kOwnedText) {
    // Fresh memory of megabytes costs more to fault in page by page than to
    // copy into: on huge pages it comes in a few faults.
    own.clear();
    own.reserve(text.size());
    platform::advise_huge_pages(own.data(), text.size());
    own.assign(text);
    slot.owned = &own;
    return;
  }
  slot.offset = static_cast<std::uint32_t>(bytes.size());
  slot.size = static_cast<std::uint32_t>(text.size());
  bytes.append(text);
}

void read_row(const Statement& st, std::size_t extra_count, std::string& bytes, RawRow& r, RawText* extras,
              std::string* extra_texts) {
  for (int c = 0; c < 7; ++c) r.types[c] = st.column_type(c);
  r.recid = st.column_int64(0);
  r.filepath = r.duration = r.description = RawText{};
  if (r.types[1] == SQLITE_TEXT) put_text(bytes, st.column_text(1), r.filepath, r.filepath_text);
  if (r.types[2] == SQLITE_TEXT) put_text(bytes, st.column_text(2), r.duration, r.duration_text);
  if (r.types[3] == SQLITE_TEXT) put_text(bytes, st.column_text(3), r.description, r.description_text);
  r.channels = st.column_int64(4);
  r.bitdepth = st.column_int64(5);
  r.samplerate = st.column_int64(6);
  for (std::size_t i = 0; i < extra_count; ++i) {
    const int column = static_cast<int>(7 + i);
    RawText& slot = extras[i];
    std::string& own = extra_texts[i];
    slot = RawText{};
    switch (st.column_type(column)) {
      case SQLITE_TEXT: put_text(bytes, st.column_text(column), slot, own); break;
      case SQLITE_NULL: put_text(bytes, {}, slot, own); break;
      case SQLITE_INTEGER: {
        const fmt::format_int text(st.column_int64(column));
        put_text(bytes, {text.data(), text.size()}, slot, own);
        break;
      }
      case SQLITE_FLOAT: put_text(bytes, format_real_plain(st.column_double(column)), slot, own); break;
      default: break;  // a blob has no text
    }
  }
}

std::string_view view_of(const std::string& bytes, const RawText& t) {
  if (t.owned) return *t.owned;
  return {bytes.data() + t.offset, t.size};
}

bool in_safe_folder(const std::vector<std::string_view>& path,
                    const std::vector<std::vector<std::string_view>>& folders) {
  for (const auto& f : folders) {
    if (f.size() > path.size()) continue;
    if (std::equal(f.begin(), f.end(), path.begin())) return true;
  }
  return false;
}

}  // namespace

std::string format_real_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  auto e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  // Expand "d.ddde±x" into positional notation.
  std::string mantissa = s.substr(0, e);
  int exp = std::stoi(s.substr(e + 1));
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  int point = 0;  // digits before the decimal point in `mantissa`
  auto dot = mantissa.find('.');
  if (dot == std::string::npos) {
    digits = mantissa;
    point = static_cast<int>(mantissa.size());
  } else {
    digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
    point = static_cast<int>(dot);
  }
  point += exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

std::string extra_column_names(const records::Preferences& prefs) {
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const auto& m : prefs.match_criteria) add(m);
  for (const auto& r : prefs.preservation_order) add(r.column);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(',');
    out += names[i];
  }
  return out;
}

std::string gather_statement(const std::vector<std::string>& selected, std::string_view condition) {
  std::string suffix;
  for (const auto& name : selected) {
    suffix += ", ";
    suffix += quote_identifier(name);
  }
  const std::string where = condition.empty() ? std::string() : fmt::format(" WHERE {}", condition);
  return fmt::format(
      "SELECT recid, filepath, duration, description, channels, bitdepth, samplerate{} FROM {}{} ORDER BY recid",
      suffix, kRecordTable, where);
}

std::vector<std::int64_t> fetch_playlist_record_ids(SqlitePool& pool, std::string_view statement) {
  auto conn = pool.acquire();
  Statement st(conn.get(), statement);
  std::vector<std::int64_t> ids;
  while (st.step())
    if (st.column_type(0) == SQLITE_INTEGER) ids.push_back(st.column_int64(0));
  return ids;
}

RecordBuildContext make_build_context(const records::Enabled& enabled, const records::Preferences& prefs,
                                      std::vector<std::string> selected) {
  RecordBuildContext ctx;
  ctx.enabled = &enabled;
  ctx.prefs = &prefs;
  ctx.selected = std::move(selected);
  auto add_lookup = [&](const std::string& name) {
    for (const auto& [known, _] : ctx.extra_lookup)
      if (known == name) return;
    int index = -1;
    for (std::size_t i = 0; i < ctx.selected.size(); ++i) {
      if (ctx.selected[i] == name) {
        index = static_cast<int>(i);
        break;
      }
    }
    ctx.extra_lookup.emplace_back(name, index);
  };
  for (const auto& m : prefs.match_criteria) add_lookup(m);
  for (const auto& r : prefs.preservation_order) add_lookup(r.column);
  // A record lies in a safe folder when its path begins with the folder, or
  // with the folder without its trailing "/"s; both compare by components.
  ctx.safe_folder_storage = prefs.safe_folders;
  for (const auto& f : ctx.safe_folder_storage) ctx.safe_folders.push_back(core::path_components(f));
  return ctx;
}

std::optional<records::FileRecord> file_record_from_row(const GatherRow& row, const RecordBuildContext& ctx) {
  const auto& enabled = *ctx.enabled;
  const auto& prefs = *ctx.prefs;
  if (row.recid_type != SQLITE_INTEGER || !fits_u32(row.recid)) {
    core::log::warn(kLogTarget, "Skipping a record whose recid cannot be read (file path {})",
              row.filepath_type == SQLITE_TEXT ? core::lossy_utf8(row.filepath) : std::string("unknown"));
    return std::nullopt;
  }
  if (row.filepath_type != SQLITE_TEXT || !core::is_valid_utf8(row.filepath)) {
    core::log::warn(kLogTarget, "Skipping record with ID {}: its file path cannot be read", row.recid);
    return std::nullopt;
  }
  if (!ctx.safe_folders.empty() &&
      in_safe_folder(core::path_components(row.filepath), ctx.safe_folders)) {
    core::log::debug(kRecordTarget, "Skipping record with ID {}: Path is in a safe folder", row.recid);
    return std::nullopt;
  }

  records::FileRecord rec;
  rec.id = static_cast<std::uint64_t>(row.recid);
  rec.path = row.filepath_text ? std::move(*row.filepath_text) : std::string(row.filepath);
  rec.duration = text_or(row.duration_type, row.duration, row.duration_text, "0:00.000");
  rec.description = text_or(row.description_type, row.description, row.description_text, "");
  rec.channels = u32_or_zero(row.channels_type, row.channels);
  rec.bitdepth = u32_or_zero(row.bitdepth_type, row.bitdepth);
  rec.samplerate = u32_or_zero(row.samplerate_type, row.samplerate);
  rec.dual_mono = records::kDualMonoUndetermined;

  bool keep = true;
  auto& tags = rec.algorithms;
  // Below a volume root that is not there at all no file can be: such paths
  // (a Mac's drives on another machine) need no look at each file.
  // A file whose status cannot be read is not missing: the look is kept so
  // that the keeper choice neither removes the record nor keeps it in place
  // of a copy that is there.
  bool missing = false;
  if (enabled.invalidpath) {
    if (platform::volume_root_absent(rec.path)) {
      missing = true;
    } else {
      rec.file_look = platform::look_at_file(rec.path);
      missing = rec.file_look->status == platform::FileStatus::Missing;
    }
  }
  if (missing) {
    if (platform::volume_offline(rec.path)) {
      tags.insert(records::Algorithm::Offline);
      tags.insert(records::Algorithm::OfflineFile);
    } else {
      tags.insert(records::Algorithm::InvalidPath);
      keep = false;
    }
  }
  if (enabled.duration || enabled.longduration) {
    auto seconds = records::parse_duration_seconds(rec.duration);
    if (seconds && enabled.duration && enabled.min_dur > *seconds) {
      tags.insert(records::Algorithm::Duration);
      keep = false;
    }
    if (seconds && enabled.longduration && *seconds > enabled.max_dur) {
      tags.insert(records::Algorithm::LongDuration);
      keep = false;
    }
  }
  bool tagged = false;
  if (enabled.filetags) {
    for (const auto& t : prefs.autoselects) {
      if (!t.empty() && rec.path.find(t) != std::string::npos) {
        tagged = true;
        break;
      }
    }
  }
  if (tagged) tags.insert(records::Algorithm::FileTags);
  else if (keep) tags.insert(records::Algorithm::Keep);

  if (!ctx.extra_lookup.empty()) {
    // Each selected column serves one name (names are distinct). Values are
    // copied once, as stored, into the record's packed column block.
    constexpr std::size_t kInline = 16;
    std::array<records::ColumnValues::EntryView, kInline> inline_entries;
    std::vector<records::ColumnValues::EntryView> more;
    std::size_t count = 0;
    auto add = [&](std::string_view name, std::string_view value) {
      if (count < kInline) inline_entries[count] = {name, value};
      else {
        if (more.empty()) more.assign(inline_entries.begin(), inline_entries.end());
        more.emplace_back(name, value);
      }
      ++count;
    };
    for (const auto& [name, index] : ctx.extra_lookup) {
      if (index < 0) continue;
      const auto& value = row.extras[static_cast<std::size_t>(index)];
      if (value) add(name, *value);
    }
    if (count > kInline) rec.column_values.assign(more);
    else rec.column_values.assign(std::span<const records::ColumnValues::EntryView>(inline_entries.data(), count));
  }

  audio::register_split_set_path(rec.path, rec.channels);
  records::filename_key(rec, enabled.filename, enabled.audiosuite, prefs);
  return rec;
}

namespace {

// What every reader of the gathering shares: the per-row conversion, the
// progress count and the ids left out.
struct GatherShared {
  const RecordBuildContext& ctx;
  std::size_t extra_count;
  std::uint64_t row_count;
  const std::unordered_set<std::int64_t>& protected_ids;
  const core::AppHandle& app;
  std::atomic<std::uint64_t> counter{0};
  std::atomic<std::uint64_t> in_playlists{0};
};

// Reads the rows of `sources`, one statement after the other, into records
// (one group per record, in the rows' order). `first_position` is the
// position of the first row among all rows of the gathering, for progress.
records::RecordGroups read_records(const std::vector<Statement*>& sources, std::size_t first_position,
                                   std::size_t expected_rows, std::size_t tokens, GatherShared& shared) {
  const std::size_t extra_count = shared.extra_count;
  const std::uint64_t row_count = shared.row_count;
  std::size_t source = 0;
  std::size_t next_position = first_position;
  bool done = sources.empty();
  records::RecordGroups groups;
  groups.reserve(expected_rows);
  platform::advise_huge_pages(groups.data(), groups.capacity() * sizeof(records::RecordGroup));

  // Chunks of rows travel through the pipeline and are reused: at most
  // `tokens` are in flight, and recycling their buffers keeps the reading
  // thread from allocating while a million small records are made.
  struct Chunk {
    std::size_t first = 0;
    std::size_t used = 0;
    std::vector<RawRow> rows;
    std::vector<RawText> extras;  // extra_count per row
    std::vector<std::string> extra_texts;  // long extra texts, extra_count per row
    std::string bytes;            // the rows' texts
    std::vector<std::optional<std::string_view>> views;  // one row's extras
    records::RecordGroups out;
  };
  std::vector<std::unique_ptr<Chunk>> chunk_storage;
  tbb::concurrent_queue<Chunk*> free_chunks;
  for (std::size_t i = 0; i < tokens + 1; ++i) {
    auto c = std::make_unique<Chunk>();
    c->rows.resize(kChunkRows);
    c->extras.resize(kChunkRows * extra_count);
    c->extra_texts.resize(kChunkRows * extra_count);
    c->bytes.reserve(kChunkRows * 160);
    c->views.resize(extra_count);
    c->out.reserve(kChunkRows);
    free_chunks.push(c.get());
    chunk_storage.push_back(std::move(c));
  }

  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, Chunk*>(
          tbb::filter_mode::serial_in_order,
          [&](tbb::flow_control& fc) -> Chunk* {
            Chunk* chunk = nullptr;
            if (done || !free_chunks.try_pop(chunk)) {
              fc.stop();
              return nullptr;
            }
            chunk->first = next_position;
            chunk->used = 0;
            chunk->bytes.clear();
            // Room that a row of megabytes left behind is given back.
            if (chunk->bytes.capacity() > 4 * kChunkBytes) std::string().swap(chunk->bytes);
            while (chunk->used < kChunkRows && chunk->bytes.size() < kChunkBytes) {
              const Statement& st = *sources[source];
              if (!sources[source]->step()) {
                if (++source == sources.size()) {
                  done = true;
                  break;
                }
                continue;
              }
              read_row(st, extra_count, chunk->bytes, chunk->rows[chunk->used],
                       chunk->extras.data() + chunk->used * extra_count,
                       chunk->extra_texts.data() + chunk->used * extra_count);
              ++chunk->used;
            }
            next_position += chunk->used;
            if (chunk->used == 0) {
              free_chunks.push(chunk);
              fc.stop();
              return nullptr;
            }
            return chunk;
          }) &
          tbb::make_filter<Chunk*, Chunk*>(
              tbb::filter_mode::parallel,
              [&](Chunk* chunk) {
                const std::string& bytes = chunk->bytes;
                for (std::size_t i = 0; i < chunk->used; ++i) {
                  std::uint64_t n = shared.counter.fetch_add(1) + 1;
                  if (n % kProgressEvery == 0) {
                    core::report_status(shared.app, kGatherStage, row_count ? n * 100 / row_count : 100,
                                       fmt::format("Processing Records into Memory: {}/{}",
                                                   chunk->first + i, row_count));
                  }
                  RawRow& raw = chunk->rows[i];
                  const RawText* extras = chunk->extras.data() + i * extra_count;
                  for (std::size_t k = 0; k < extra_count; ++k) {
                    if (extras[k].present) chunk->views[k] = view_of(bytes, extras[k]);
                    else chunk->views[k].reset();
                  }
                  GatherRow row;
                  row.recid_type = raw.types[0];
                  row.recid = raw.recid;
                  row.filepath_type = raw.types[1];
                  row.filepath = view_of(bytes, raw.filepath);
                  row.duration_type = raw.types[2];
                  row.duration = view_of(bytes, raw.duration);
                  row.description_type = raw.types[3];
                  row.description = view_of(bytes, raw.description);
                  row.channels_type = raw.types[4];
                  row.channels = raw.channels;
                  row.bitdepth_type = raw.types[5];
                  row.bitdepth = raw.bitdepth;
                  row.samplerate_type = raw.types[6];
                  row.samplerate = raw.samplerate;
                  row.extras = chunk->views.data();
                  row.filepath_text = raw.filepath.owned;
                  row.duration_text = raw.duration.owned;
                  row.description_text = raw.description.owned;
                  auto rec = file_record_from_row(row, shared.ctx);
                  // Long texts the record did not take are given back now.
                  for (std::string* own : {&raw.filepath_text, &raw.duration_text, &raw.description_text})
                    if (!own->empty()) std::string().swap(*own);
                  for (std::size_t k = 0; k < extra_count; ++k)
                    if (extras[k].owned) std::string().swap(*extras[k].owned);
                  if (!rec) continue;
                  if (!shared.protected_ids.empty() &&
                      shared.protected_ids.count(static_cast<std::int64_t>(rec->id))) {
                    shared.in_playlists.fetch_add(1, std::memory_order_relaxed);
                    continue;
                  }
                  records::RecordGroup group;
                  group.reserve(1);
                  group.push_back(std::move(*rec));
                  chunk->out.push_back(std::move(group));
                }
                return chunk;
              }) &
          tbb::make_filter<Chunk*, void>(
              tbb::filter_mode::serial_in_order, [&](Chunk* chunk) {
                for (auto& g : chunk->out) groups.push_back(std::move(g));
                chunk->out.clear();
                free_chunks.push(chunk);
              }));
  return groups;
}

std::int64_t single_integer(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  return st.step() ? st.column_int64(0) : 0;
}

// One stretch of the record table in recid order, read on a connection of
// its own: the rows whose recid lies in [from, to) (no lower end for the
// first stretch, which also takes the rows without a recid; no upper end for
// the last, which also takes the recids that are not numbers, as those sort
// after every number).
struct Stretch {
  std::optional<std::int64_t> from, to;
  std::vector<std::string> conditions() const {
    std::vector<std::string> out;
    if (!from) out.push_back("recid IS NULL");
    if (from && to) out.push_back(fmt::format("recid >= {} AND recid < {}", *from, *to));
    else if (from) out.push_back(fmt::format("recid >= {}", *from));
    else if (to) out.push_back(fmt::format("recid < {}", *to));
    return out;
  }
};

// Whether the record table can be read in stretches of recids without a pass
// over the whole table for each: there is an index on recid (or recid is the
// row id).
bool stretches_are_searched(sqlite3* db) {
  Statement plan(db, fmt::format("EXPLAIN QUERY PLAN SELECT filepath FROM {} WHERE recid >= 1 AND recid < 2 ORDER BY recid",
                                 kRecordTable));
  bool searched = false;
  while (plan.step()) {
    const std::string_view detail = plan.column_text(3);
    if (detail.find("SCAN") != std::string_view::npos || detail.find("TEMP B-TREE") != std::string_view::npos)
      return false;
    searched = searched || detail.starts_with("SEARCH");
  }
  return searched;
}

// Splits the numeric recids into `parts` stretches of equal width; fewer
// when the recids span too few values. None when the table cannot be read so.
std::vector<Stretch> plan_stretches(sqlite3* db, std::size_t parts) {
  if (parts < 2 || !stretches_are_searched(db)) return {};
  const std::string lowest = fmt::format(
      "SELECT recid FROM {} WHERE recid >= -9223372036854775808 ORDER BY recid LIMIT 1", kRecordTable);
  const std::string highest = fmt::format(
      "SELECT recid FROM {} WHERE recid <= 9223372036854775807 ORDER BY recid DESC LIMIT 1", kRecordTable);
  Statement lo_st(db, lowest), hi_st(db, highest);
  if (!lo_st.step() || !hi_st.step()) return {};
  const auto lo = static_cast<__int128>(lo_st.column_int64(0));
  const auto hi = static_cast<__int128>(hi_st.column_int64(0));
  if (hi - lo < static_cast<__int128>(parts)) return {};
  std::vector<Stretch> out;
  std::optional<std::int64_t> from;
  for (std::size_t p = 1; p < parts; ++p) {
    const auto to = static_cast<std::int64_t>(lo + (hi - lo) * static_cast<__int128>(p) / static_cast<__int128>(parts));
    out.push_back({from, to});
    from = to;
  }
  out.push_back({from, std::nullopt});
  return out;
}

}  // namespace

void gather_database_records(Database& db, const records::Enabled& enabled,
                             const records::Preferences& prefs, const core::AppHandle& app) {
  gather_database_records(db, enabled, prefs, app, GatherReading{});
}

void gather_database_records(Database& db, const records::Enabled& enabled, const records::Preferences& prefs,
                             const core::AppHandle& app, const GatherReading& reading) {
  core::log::debug(kLogTarget, "Gathering all records from database");
  if (!db.pool) throw DbError("No database connection available");
  DbPool pool = db.pool;

  std::unordered_set<std::string> existing;
  try {
    existing = existing_column_set(fetch_column_names(*pool));
  } catch (const std::exception&) {
    existing.clear();
  }
  auto selected = select_existing_columns(extra_column_names(prefs), existing);
  const std::string sql = gather_statement(selected);
  core::log::debug(kLogTarget, "Fetching file records with query: {}", sql);

  auto conn = pool->acquire();
  conn.watch_cancel(db.cancel);
  // A file in write-ahead-log mode lets a writer go on beside its readers:
  // connections that start one after the other may see different states of
  // it, so it is read on one connection.
  bool one_state_for_all = !pool->options().in_memory;
  if (one_state_for_all && reading.parts > 1) {
    Statement mode(conn.get(), "PRAGMA journal_mode");
    one_state_for_all = mode.step() && mode.column_text(0) != "wal";
  }
  // One read transaction: the count, the playlist ids and the rows come from
  // the same snapshot of the file.
  conn.execute("BEGIN");

  std::unordered_set<std::int64_t> protected_ids;
  if (prefs.safe_playlists) {
    core::log::debug(kLogTarget, "Attempting to fetch database playlist records ");
    protected_ids = playlist_ids(conn.get(), "SELECT metadataRecID FROM justinlinks");
  }

  std::uint64_t row_count = 0;
  {
    Statement count(conn.get(), fmt::format("SELECT COUNT(*) FROM {}", kRecordTable));
    if (count.step()) row_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, count.column_int64(0)));
  }

  // A large table is read in stretches of recids side by side, each on a
  // connection of its own. This connection's read holds the file as it is
  // now (no writer can finish while it reads), so every connection that
  // starts reading after it sees the same records. A connection that cannot
  // be had, or cannot start reading at once, leaves the whole table to this one.
  struct Part {
    Stretch stretch;
    PooledConnection own;  // none for the first part, read on `conn`
    std::vector<std::unique_ptr<Statement>> statements;
    std::uint64_t rows = 0;
    records::RecordGroups groups;
  };
  std::vector<Part> parts;
  if (one_state_for_all && reading.parts > 1 && row_count >= reading.min_rows) {
    std::vector<PooledConnection> helpers;
    for (std::size_t i = 1; i < reading.parts; ++i) {
      auto helper = pool->try_acquire();
      if (!helper) break;
      helpers.push_back(std::move(*helper));
    }
    try {
      const auto stretches = plan_stretches(conn.get(), helpers.size() + 1);
      for (std::size_t p = 0; p < stretches.size(); ++p) {
        Part part;
        part.stretch = stretches[p];
        if (p > 0) {
          part.own = std::move(helpers[p - 1]);
          sqlite3_busy_timeout(part.own.get(), 0);
          part.own.watch_cancel(db.cancel);
          part.own.execute("BEGIN");
        }
        sqlite3* c = p > 0 ? part.own.get() : conn.get();
        for (const auto& condition : part.stretch.conditions())
          part.rows += static_cast<std::uint64_t>(std::max<std::int64_t>(
              0, single_integer(c, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", kRecordTable, condition))));
        if (p > 0) sqlite3_busy_timeout(part.own.get(), pool->options().busy_timeout_ms);
        parts.push_back(std::move(part));
      }
    } catch (const DbError& e) {
      for (auto& part : parts)
        if (part.own.get()) sqlite3_busy_timeout(part.own.get(), pool->options().busy_timeout_ms);
      for (auto& helper : helpers)
        if (helper.get()) sqlite3_busy_timeout(helper.get(), pool->options().busy_timeout_ms);
      if (db.cancel && db.cancel->load()) throw;
      core::log::debug(kLogTarget, "Reading the records on one connection: {}", e.what());
      parts.clear();
    }
  }

  const RecordBuildContext ctx = make_build_context(enabled, prefs, selected);
  GatherShared shared{ctx, selected.size(), row_count, protected_ids, app};
  const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  records::RecordGroups groups;
  if (parts.empty()) {
    Statement st(conn.get(), sql);
    core::log::info(kLogTarget, "{} Rows Found", row_count);
    groups = read_records({&st}, 0, static_cast<std::size_t>(row_count), std::max<std::size_t>(2, workers * 2), shared);
  } else {
    std::size_t first = 0;
    std::vector<std::size_t> firsts;
    for (auto& part : parts) {
      sqlite3* c = part.own.get() ? part.own.get() : conn.get();
      for (const auto& condition : part.stretch.conditions())
        part.statements.push_back(std::make_unique<Statement>(c, gather_statement(selected, condition)));
      firsts.push_back(first);
      first += part.rows;
    }
    core::log::info(kLogTarget, "{} Rows Found", row_count);
    core::log::debug(kLogTarget, "Reading the records in {} stretches of recids side by side", parts.size());
    const std::size_t tokens = std::max<std::size_t>(2, workers * 2 / parts.size());
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
      std::vector<Statement*> sources;
      for (auto& st : parts[p].statements) sources.push_back(st.get());
      parts[p].groups = read_records(sources, firsts[p], static_cast<std::size_t>(parts[p].rows), tokens, shared);
    }, tbb::simple_partitioner{});
    std::size_t total = 0;
    for (const auto& part : parts) total += part.groups.size();
    groups.reserve(total);
    for (auto& part : parts) {
      std::move(part.groups.begin(), part.groups.end(), std::back_inserter(groups));
      records::RecordGroups().swap(part.groups);
      part.statements.clear();
      if (part.own.get()) part.own.execute("COMMIT");
    }
  }

  conn.execute("COMMIT");
  core::report_status(app, kGatherStage, 100, "Complete");
  db.records = std::move(groups);
  core::log::debug(kLogTarget, "Fetched {} records from database", db.records.size());
  const std::uint64_t in_playlists = shared.in_playlists.load();
  // The window shows the catalogue's record count; the records this search
  // left out (protected playlists, Always Safe folders, unreadable rows) are
  // told, so the two counts never disagree silently.
  if (db.is_compare) return;  // the other catalogue of a Compare: the window counts only its own
  core::EventPayload left_out;
  left_out["catalogue"] = row_count;
  left_out["searched"] = static_cast<std::uint64_t>(db.records.size());
  left_out["playlists"] = in_playlists;
  app.emit("search-left-out", left_out);
  if (row_count > db.records.size())
    core::log::info(kLogTarget, "{} of {} records left out of the search ({} in protected playlists)",
              row_count - db.records.size(), row_count, in_playlists);
}

}  // namespace orvane::database
