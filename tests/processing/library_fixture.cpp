/*
 * Builds the throwaway world the processing tests run in: a private data home for the process,
 * generated WAV samples, and a SQLite catalogue filled from rows. The data home is created and
 * exported before main, and Library empties its catalogue and Trash folders on construction and
 * again on destruction, so two Library objects must not be alive at once. A test normally
 * constructs a Library, calls write_catalogue once, then open. The read helpers use separate
 * read-only connections, so they see what was committed to disk and not what the application holds
 * in memory.
 */
#include "processing/library_fixture.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace orvane::test {

namespace {

struct DataHome {
  fs::path path;
  DataHome() {
    char tmpl[] = "/tmp/orv-processing-home-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array. The
    // folder starts with mode 0700.
    path = ::mkdtemp(tmpl);
    ::chmod(path.c_str(), 0755);  // reachable by the unprivileged user of the permission tests
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    // The error_code overload keeps a failed removal from throwing out of a static destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A function-local static is built on first use, so the initialiser below can rely on it whatever
// the order of other globals.
DataHome& data_home() {
  static DataHome home;
  return home;
}

// Set before main, so GLib reads it the first time it asks.
const bool kHomeSet = (data_home(), true);

// Gives the first column of the first row, or -1 when the query can't be prepared or has no row. A
// NULL cell reads as 0.
std::int64_t scalar(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::int64_t v = -1;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  // The statement goes first, because sqlite3_close refuses to close a connection with an
  // unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return v;
}

}  // namespace

const fs::path& private_data_home() { return data_home().path; }
fs::path trash_files() { return private_data_home() / "Trash" / "files"; }

Bytes wav16(std::uint32_t rate, const std::vector<std::vector<std::int16_t>>& channels) {
  Bytes data;
  // The first channel sets the length, so the others must be at least as long. Samples are
  // interleaved: {{1, 2}, {3, 4}} is stored as 1, 3, 2, 4.
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  for (std::size_t i = 0; i < frames; ++i)
    for (const auto& c : channels) put_le16(data, static_cast<std::uint16_t>(c[i]));
  return riff_wave({{"fmt ", fmt_body(1, static_cast<std::uint16_t>(channels.size()), rate, 16)}, {"data", data}});
}

std::vector<std::int16_t> tone(std::size_t frames, std::int16_t amp) {
  std::vector<std::int16_t> out(frames);
  // A 100-frame ramp wave: at amp 8000, frames 0 to 49 climb from 160 to 8000 and frames 50 to 99
  // go from -160 to -8000.
  for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<std::int16_t>((i % 100 < 50 ? 1 : -1) * amp * ((i % 50) + 1) / 50);
  return out;
}

std::vector<std::int16_t> quiet(std::size_t frames) { return std::vector<std::int16_t>(frames, 0); }

std::vector<std::int16_t> join(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::pair<std::uint16_t, std::uint32_t> wav_format(const fs::path& p) {
  Bytes b = read_bytes(p);
  if (b.size() < 44) return {0, 0};
  auto le16 = [&](std::size_t o) { return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8)); };
  auto le32 = [&](std::size_t o) {
    return static_cast<std::uint32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (std::uint32_t(b[o + 3]) << 24));
  };
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE".
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const std::uint32_t size = le32(at + 4);
    // Past the 8-byte chunk header and the 2-byte format tag come the channels, then the rate.
    if (id == "fmt ") return {le16(at + 10), le32(at + 12)};
    // Chunks are padded to an even length: a size of 5 advances 14 bytes.
    at += 8 + size + (size & 1);
  }
  return {0, 0};
}

Library::Library() : app(sink, std::make_shared<core::StateRegistry>()) {
  (void)kHomeSet;
  databases_ = private_data_home() / "SoundminerV6" / "Databases";
  std::error_code ec;
  fs::remove_all(private_data_home() / "SoundminerV6", ec);
  fs::remove_all(private_data_home() / "Trash", ec);
  fs::create_directories(databases_);
  fs::create_directories(sounds());
  app.state().manage(state);
}

Library::~Library() {
  // Drops the open catalogue before its files are deleted; the state is shared and may outlive
  // this object.
  state->lock()->db = database::Database{};
  std::error_code ec;
  fs::remove_all(private_data_home() / "SoundminerV6", ec);
  fs::remove_all(private_data_home() / "Trash", ec);
}

void Library::write_catalogue(const std::vector<Row>& rows) {
  // recid is a plain column with a unique index, not the primary key, so SQLite's row ids stay
  // separate from it. The values are pasted in as text, so paths must hold no single quote.
  std::string sql =
      "CREATE TABLE justinmetadata (recid INTEGER, FilePath TEXT, Filename TEXT, Pathname TEXT, Duration TEXT,"
      " Channels INTEGER, BitDepth INTEGER, SampleRate INTEGER, TotalFrames INTEGER, Description TEXT, _Dirty INTEGER);"
      "CREATE UNIQUE INDEX justinmetadata_recid ON justinmetadata (recid);"
      "CREATE TABLE justinlinks (linkID INTEGER PRIMARY KEY, playlistRecID INTEGER, metadataRecID INTEGER);"
      "BEGIN;";
  for (const auto& r : rows) {
    const fs::path p(r.path);
    const std::uint64_t frames = r.frames.value_or(static_cast<std::uint64_t>(r.rate) * 3);
    // Adding half the rate rounds to the nearest millisecond: 80 frames at 48000 give 104000 /
    // 48000 = 2. The rate must not be zero.
    const std::uint64_t ms = (frames * 1000 + static_cast<std::uint64_t>(r.rate) / 2) / static_cast<std::uint64_t>(r.rate);
    sql += fmt::format(
        "INSERT INTO justinmetadata VALUES ({}, '{}', '{}', '{}', '{:02}:{:02}.{:03}', {}, 16, {}, {}, 'row {}', 0);"
        "INSERT INTO justinlinks (playlistRecID, metadataRecID) VALUES (1, {});",
        r.id, r.path, p.filename().string(), p.parent_path().string(), ms / 60000, ms / 1000 % 60, ms % 1000,
        r.channels, r.rate, frames, r.id, r.id);
  }
  sql += "COMMIT;";
  run_sql(catalogue(), sql);
}

void Library::open() { state->lock()->db.open(url(), false); }

std::vector<std::uint64_t> Library::ids(const fs::path& db) const {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::uint64_t> out;
  // If this fails, st stays null and stepping it yields no row, so an unreadable table looks like
  // an empty one.
  sqlite3_prepare_v2(h, "SELECT recid FROM justinmetadata ORDER BY recid", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::string Library::cell(const fs::path& db, std::uint64_t id, const std::string& column) const {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  sqlite3_prepare_v2(h, fmt::format("SELECT CAST({} AS TEXT) FROM justinmetadata WHERE recid = {}", column, id).c_str(), -1,
                     &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::int64_t Library::count(const fs::path& db, const std::string& sql) const { return scalar(db, sql); }

}  // namespace orvane::test
