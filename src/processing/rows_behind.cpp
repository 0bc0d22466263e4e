/*
 * Compares what audio files hold with what their database rows say and collects the records where
 * the two differ. rows_behind_files takes the records in turn with one connection and one prepared
 * statement; read_file_facts opens the file, and disagrees weighs the row's cells against it. A
 * file that yields no facts is passed over before its row is queried.
 */
#include "processing/rows_behind.h"

#include <fmt/format.h>

#include <cmath>

#include "audio/codecs/frame_reader.h"
#include "records/durations.h"

namespace orvane::processing {

using database::Statement;

std::optional<FileFacts> read_file_facts(const std::string& path) {
  try {
    auto reader = audio::open_frame_reader(path);
    const auto frames = reader->total_frames();
    if (!frames || reader->sample_rate() == 0) return std::nullopt;
    return FileFacts{static_cast<std::uint32_t>(reader->channels()), reader->sample_rate(), *frames};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

std::optional<std::int64_t> integer_cell(const Statement& st, int column) {
  if (st.column_type(column) == SQLITE_INTEGER) return st.column_int64(column);
  // A count stored as a real is rounded, so 48000.0 compares equal to 48000.
  if (st.column_type(column) == SQLITE_FLOAT) return static_cast<std::int64_t>(std::llround(st.column_double(column)));
  if (st.column_type(column) == SQLITE_TEXT) {
    const std::string text(st.column_text(column));
    try {
      std::size_t used = 0;
      const long long v = std::stoll(text, &used);
      // The whole text must be a number: "48000 Hz" stops after 5 characters and counts as no
      // value.
      if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Cells are read by position (0 Duration, 1 TotalFrames, 2 SampleRate), so this depends on the
// column order of the SELECT below.
bool disagrees(const Statement& st, const FileFacts& file, RowColumns columns) {
  const auto frames = integer_cell(st, 1);
  if (frames && *frames != static_cast<std::int64_t>(file.frames)) return true;
  if (columns == RowColumns::Rate) {
    const auto rate = integer_cell(st, 2);
    return rate && *rate != static_cast<std::int64_t>(file.sample_rate);
  }
  if (st.column_type(0) == SQLITE_NULL) return false;
  const auto seconds = records::parse_duration_seconds(st.column_text(0));
  // A row of 2.500 s against a file of 2.5004 s agrees; 2.502 s does not.
  return seconds && std::fabs(*seconds - file.seconds()) > 0.0015;
}

}  // namespace

std::vector<RowBehind> rows_behind_files(const database::Database& db,
                                         const std::vector<std::pair<std::uint64_t, std::string>>& records,
                                         RowColumns columns) {
  std::vector<RowBehind> out;
  if (records.empty()) return out;
  auto conn = db.sqlite_pool()->acquire();
  Statement st(conn.get(),
               fmt::format("SELECT Duration, TotalFrames, SampleRate FROM {} WHERE recid = ?", database::kRecordTable));
  for (const auto& [id, path] : records) {
    const auto file = read_file_facts(path);
    if (!file) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st.reset();
    st.bind_int64(1, static_cast<std::int64_t>(id));
    if (st.step() && disagrees(st, *file, columns)) out.push_back({id, *file});
  }
  return out;
}

}  // namespace orvane::processing
