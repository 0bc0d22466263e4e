/*
 * Finds catalogue files on the machine and measures how far several of them overlap. For a
 * listing, the window's recent databases are joined by files found in the Soundminer folder and,
 * on request, on connected drives, each opened read-only to count its records. For a comparison,
 * every database is first read whole into a profile of hashed keys, and then the profiles are
 * compared pair by pair without touching the files again. A listing carries on past files and
 * folders it can't read, while a comparison fails as a whole on the first such file.
 */
#include "mcp/tools/database_listing.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <unordered_set>

#include "core/path_names.h"
#include "database/databases_folder.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// Checked when a folder is entered, not per file, so the last folder read can carry the list
// beyond it.
constexpr std::size_t kScanLimit = 200;
// Bounds how many files from the drives are considered for opening, which matters on slow disks.
constexpr std::size_t kDriveCandidates = 60;
constexpr auto kRecentWait = std::chrono::seconds(30);

// File names needn't be valid UTF-8, and the JSON library throws when it writes out text that
// isn't.
std::string name_of(const fs::path& p) { return core::lossy_utf8(p.filename().native()); }

// Gives local time to the minute, or nothing if the time can't be read.
std::optional<std::string> modified_text(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  // The file clock may count finer than the system clock, and such a time doesn't convert
  // implicitly. Whole seconds do.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm local{};
  if (!localtime_r(&secs, &local)) return std::nullopt;
  return fmt::format("{:%Y-%m-%d %H:%M}", local);
}

// A 64-bit hash of a key, so that the key sets of large catalogues stay small.
std::uint64_t key_hash(std::string_view key) {
  XXH3_state_t* st = XXH3_createState();
  XXH3_64bits_reset(st);
  XXH3_64bits_update(st, key.data(), key.size());
  // The closing byte is part of the hash, so these values can only be compared with others made by
  // this function.
  const unsigned char end = 0xFF;
  XXH3_64bits_update(st, &end, 1);
  auto h = XXH3_64bits_digest(st);
  XXH3_freeState(st);
  return h;
}

// The records field counts rows, while the two sets hold distinct keys, so a set can be much
// smaller than the count.
struct DatabaseProfile {
  std::string name;
  std::uint64_t records = 0;
  std::unordered_set<std::uint64_t> path_keys, sound_keys;
  std::map<std::string, std::uint64_t> library_counts;
};

// Cuts at the last dot only: "Door.Slam.WAV" gives "door.slam". A name without a dot stays whole,
// and letters outside ASCII keep their case.
std::string lower_stem(std::string_view filename) {
  auto dot = filename.rfind('.');
  return core::text::ascii_lowercase(dot == std::string_view::npos ? filename : filename.substr(0, dot));
}

bool blank(std::string_view s) { return core::trim_unicode(s).empty(); }

// Throws if the file can't be opened or has no justinmetadata table; compare_databases turns that
// into its error.
DatabaseProfile read_profile(const fs::path& path) {
  auto pool = open_read_only_pool(path);
  DatabaseProfile p;
  auto name = path.filename().native();
  p.name = core::lossy_utf8(name);
  // NULL stands in for the Library column, so the column numbers below hold for both queries.
  std::string rows_sql = "SELECT filepath, filename, CAST(duration AS TEXT), NULL FROM justinmetadata";
  {
    // The block ends the statements and gives up the connection before the pool is closed.
    auto conn = pool->acquire();
    try {
      // Not every catalogue needs a Library column, and naming a missing one would make the main
      // query fail. If this check itself fails, the query without Library is kept.
      database::Statement st(conn.get(),
                             "SELECT COUNT(*) FROM pragma_table_info('justinmetadata') WHERE name = 'Library'");
      if (st.step() && st.column_int64(0) > 0)
        rows_sql = "SELECT filepath, filename, CAST(duration AS TEXT), CAST(Library AS TEXT) FROM justinmetadata";
    } catch (const database::DbError&) {
    }
    database::Statement st(conn.get(), rows_sql);
    // Keeps NULL apart from empty text. The views are used up within the row, since SQLite's text
    // is valid only until the next step.
    auto text = [&](int i) -> std::optional<std::string_view> {
      if (st.column_type(i) == SQLITE_NULL) return std::nullopt;
      return st.column_text(i);
    };
    while (st.step()) {
      ++p.records;
      auto file_path = text(0);
      auto file_name = text(1);
      auto duration = text(2);
      auto library = text(3);
      if (file_path) p.path_keys.insert(key_hash(*file_path));
      std::string sound = file_name ? lower_stem(*file_name) : std::string();
      // The zero byte keeps name and length apart: without it "take1" with "2.5" and "take" with
      // "12.5" would give the same key. Lengths are compared as text, so they must match exactly.
      sound += '\0';
      if (duration) sound += *duration;
      p.sound_keys.insert(key_hash(sound));
      if (library && !blank(*library)) ++p.library_counts[std::string(*library)];
    }
  }
  pool->close();
  return p;
}

// Walks the smaller set and looks up in the larger, so the cost follows the smaller database.
std::uint64_t shared_count(const std::unordered_set<std::uint64_t>& a, const std::unordered_set<std::uint64_t>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::uint64_t n = 0;
  for (auto k : small) n += large.contains(k);
  return n;
}

// Cuts off rather than rounds: 2 of 3 gives 2000 / 3 = 666, so 66.6. That way 100 appears only
// when the whole is covered. An empty whole gives 0.
double tenth_percent(std::uint64_t part, std::uint64_t whole) {
  return whole ? static_cast<double>(part * 1000 / whole) / 10.0 : 0.0;
}

std::vector<std::pair<std::string, std::uint64_t>> top_libraries(const std::map<std::string, std::uint64_t>& counts,
                                                                 std::size_t n) {
  std::vector<std::pair<std::string, std::uint64_t>> v(counts.begin(), counts.end());
  // The map hands over the names in order and the sort is stable, so libraries with equal counts
  // stay in name order.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (v.size() > n) v.resize(n);
  return v;
}

}  // namespace

// Read-only mode also means that a path with no file is an error and not a new, empty database.
database::DbPool open_read_only_pool(const fs::path& path) {
  database::SqliteOptions o;
  o.path = path.native();
  o.open_flags = SQLITE_OPEN_READONLY;
  o.max_connections = 1;
  return database::SqlitePool::open(o);
}

// A depth of 0 reads just the folder itself, and each further level costs one. Folders that can't
// be opened add nothing.
void scan_for_databases(const fs::path& folder, unsigned depth, std::vector<fs::path>& found) {
  if (found.size() >= kScanLimit) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::string name = name_of(entry.path());
    if (name.starts_with('.') || name.starts_with('$') || name == "System Volume Information") continue;
    std::error_code tec;
    // Looks at the entry itself and not at what a link points to, so linked files and folders are
    // skipped and a link loop can't trap the scan.
    auto status = entry.symlink_status(tec);
    if (tec) continue;
    if (fs::is_directory(status)) {
      if (depth > 0) scan_for_databases(entry.path(), depth - 1, found);
    } else if (fs::is_regular_file(status) && core::text::ascii_lowercase(name).ends_with(".sqlite")) {
      // The ending is compared in lower case, so "FX.SQLITE" is found as well.
      found.push_back(folder / entry.path().filename());
    }
  }
}

// Doesn't fail on a file that is no catalogue: the record count starts as null and the flag as
// false, and both change only once the count has succeeded. An empty justinmetadata table still
// makes a catalogue, with 0 records.
json database_stats(const fs::path& path) {
  json o;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // Megabytes of a million bytes, to one decimal: 12,345,678 bytes become 123 tenths, so 12.3.
  o["size_mb"] = ec ? json(nullptr) : json(std::round(static_cast<double>(size) / 100000.0) / 10.0);
  auto modified = modified_text(path);
  o["modified"] = modified ? json(*modified) : json(nullptr);
  o["name"] = path.has_filename() ? json(name_of(path)) : json(nullptr);
  o["path"] = core::lossy_utf8(path.native());
  o["records"] = nullptr;
  o["is_soundminer_database"] = false;
  try {
    auto pool = open_read_only_pool(path);
    std::int64_t count = 0;
    {
      auto conn = pool->acquire();
      database::Statement st(conn.get(), "SELECT COUNT(*) FROM justinmetadata");
      if (st.step()) count = st.column_int64(0);
    }
    pool->close();
    o["records"] = count;
    o["is_soundminer_database"] = true;
  } catch (const std::exception&) {
  }
  return o;
}

// Covers the usual mount points of macOS and Linux. A folder missing on this system gives an empty
// list, so no platform check is needed.
std::vector<fs::path> connected_drive_folders() {
  std::vector<fs::path> out;
  auto entries = [](const fs::path& folder) {
    std::vector<fs::path> v;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return v;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      v.push_back(it->path());
    }
    return v;
  };
  for (auto& p : entries("/Volumes")) out.push_back(p);
  // Here drives lie one level deeper, under a folder per user.
  for (auto& user : entries("/media"))
    for (auto& p : entries(user)) out.push_back(p);
  for (auto& user : entries("/run/media"))
    for (auto& p : entries(user)) out.push_back(p);
  for (auto& p : entries("/mnt")) out.push_back(p);
  return out;
}

json list_databases(const ToolEnv& env, const ListDatabasesOptions& options) {
  json recent = json::array();
  // The window may be absent, slow or failing; the recent list then stays empty and the rest is
  // still reported.
  if (env.ask) {
    try {
      auto answer = env.ask("recent_databases", json::object(), kRecentWait);
      if (!answer.failed()) recent = answer.value;
    } catch (const std::exception&) {
    }
  }
  std::vector<fs::path> in_folder, on_drives;
  // The Soundminer folder is read at its top level only, drives three levels down. All drives fill
  // one list, so a full one leaves later drives unread.
  if (options.soundminer_folder) scan_for_databases(*options.soundminer_folder, 0, in_folder);
  if (options.search_drives)
    for (const auto& drive : options.drives) scan_for_databases(drive, 3, on_drives);

  // Compares path text across both scans. The Soundminer folder goes first, so a file found twice
  // is listed there. The window's recent list isn't matched against it.
  std::set<std::string> seen;
  json folder_list = json::array();
  for (const auto& p : in_folder) {
    if (!seen.insert(p.native()).second) continue;
    // The application's own files ("orvan.sqlite") are no catalogues; the
    // name tells them, not the folders above (a home folder may hold the text).
    if (p.filename().native().find("orvan") != std::string::npos) continue;
    // Files that turn out to be no catalogue stay in this list with their flag false, while the
    // drive list below drops them.
    folder_list.push_back(database_stats(p));
  }
  json result = {{"recent", std::move(recent)}, {"soundminer_folder", std::move(folder_list)}};
  if (options.search_drives) {
    json drive_list = json::array();
    for (std::size_t i = 0; i < on_drives.size() && i < kDriveCandidates; ++i) {
      if (!seen.insert(on_drives[i].native()).second) continue;
      json stats = database_stats(on_drives[i]);
      if (stats["is_soundminer_database"].get<bool>()) drive_list.push_back(std::move(stats));
    }
    result["on_drives"] = std::move(drive_list);
  }
  return result;
}

// Fills in this machine's folders; the overload above works on whatever folders it is given.
json list_databases(const ToolEnv& env, bool search_drives) {
  ListDatabasesOptions o;
  o.search_drives = search_drives;
  o.soundminer_folder = database::find_soundminer_databases_folder();
  if (search_drives) o.drives = connected_drive_folders();
  return list_databases(env, o);
}

ToolOutcome compare_databases(const json& args) {
  std::vector<std::string> paths;
  if (args.is_object())
    if (auto it = args.find("paths"); it != args.end() && it->is_array())
      for (const auto& item : *it)
        if (item.is_string()) paths.push_back(item.get<std::string>());
  // Counted after items that aren't strings were dropped. Twelve databases already make 66 pairs.
  if (paths.size() < 2 || paths.size() > 12) return ToolOutcome::fail("Give 2 to 12 database paths");

  std::vector<DatabaseProfile> profiles;
  for (const auto& path : paths) {
    try {
      profiles.push_back(read_profile(fs::path(path)));
    } catch (const std::exception& e) {
      return ToolOutcome::fail(fmt::format("Couldn't read {}: {}", path, e.what()));
    }
  }

  json pairs = json::array(), contained = json::array();
  // Starting j after i takes each pair once and never compares a database with itself.
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    for (std::size_t j = i + 1; j < profiles.size(); ++j) {
      const auto& a = profiles[i];
      const auto& b = profiles[j];
      const std::uint64_t same_sounds = shared_count(a.sound_keys, b.sound_keys);
      std::vector<std::pair<std::string, std::uint64_t>> shared;
      // Library names must match exactly. A shared one is weighed by its records in both: 300 and
      // 50 give 350.
      for (const auto& [lib, n] : a.library_counts)
        if (auto it = b.library_counts.find(lib); it != b.library_counts.end()) shared.emplace_back(lib, n + it->second);
      std::stable_sort(shared.begin(), shared.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
      json shared_names = json::array();
      for (std::size_t k = 0; k < shared.size() && k < 5; ++k) shared_names.push_back(core::lossy_utf8(shared[k].first));
      // Measured against distinct sounds, not records: with 900 shared, a database of 1000 gives
      // 90 and one of 4000 gives 22.5.
      const double a_in_b = tenth_percent(same_sounds, a.sound_keys.size());
      const double b_in_a = tenth_percent(same_sounds, b.sound_keys.size());
      pairs.push_back({{"databases", {a.name, b.name}},
                       {"percent_of_first_in_second", a_in_b},
                       {"percent_of_second_in_first", b_in_a},
                       {"same_files", shared_count(a.path_keys, b.path_keys)},
                       {"same_sounds", same_sounds},
                       {"shared_libraries", std::move(shared_names)}});
      auto note = [&](const DatabaseProfile& x, const DatabaseProfile& y, double pct) {
        // Whole-number test for at least nine tenths: 900 of 1000 passes, 899 doesn't. Without the
        // empty check, a database with no records would count as contained in every other, as 0 >=
        // 0 holds.
        if (!x.sound_keys.empty() && same_sounds * 10 >= x.sound_keys.size() * 9)
          contained.push_back(fmt::format("{} is {}% contained in {}", x.name, pct, y.name));
      };
      // Tried both ways, so two nearly equal databases each get a line.
      note(a, b, a_in_b);
      note(b, a, b_in_a);
    }
  }
  json databases = json::array();
  for (const auto& p : profiles) {
    json libs = json::array();
    for (const auto& [lib, n] : top_libraries(p.library_counts, 5))
      libs.push_back({{"library", core::lossy_utf8(lib)}, {"records", n}});
    databases.push_back({{"distinct_sounds", p.sound_keys.size()},
                         {"name", p.name},
                         {"records", p.records},
                         {"top_libraries", std::move(libs)}});
  }
  return ToolOutcome::ok(
      {{"databases", std::move(databases)},
       {"mostly_contained", std::move(contained)},
       {"note",
        "same_files: identical file paths. same_sounds: same file name (any extension) and length, so copies in other "
        "folders or formats count too."},
       {"pairs", std::move(pairs)}});
}

}  // namespace orvane::mcp
