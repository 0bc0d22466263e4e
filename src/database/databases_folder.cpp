/*
 * Picks the Soundminer databases folder by scanning the support folder's versioned subfolders, and
 * tells database files by their extension. A search gathers the candidates, orders them by version
 * and settles on the first that holds a database. Folder tests and listings use error codes, so a
 * folder that cannot be opened counts as empty instead of throwing. Nothing is cached: each search
 * reads the disk again.
 */
#include "database/databases_folder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/folders.h"
#include "core/path_names.h"

namespace orvane::database {

namespace {

// One leading "+" is allowed, then digits only: "6", "06" and "+6" give 6, while "", "+" and "6b"
// give none.
std::optional<std::uint32_t> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so v stays below 2^32 before the next multiplication and the 64-bit
    // sum cannot wrap.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Goes by names alone and stops at the first match; the entry is not opened.
bool holds_database(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_sqlite_extension(it->path())) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> path_extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // ".sqlite" has no extension, but "name." has an empty one, not none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_sqlite_extension(const fs::path& path) {
  auto ext = path_extension_of(path);
  return ext && eq_ignore_ascii_case(*ext, "sqlite");
}

std::vector<fs::path> sqlite_files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_sqlite_extension(it->path())) out.push_back(it->path());
  }
  return out;
}

std::optional<fs::path> application_support_folder() { return platform::user_data_dir(); }

std::optional<fs::path> find_soundminer_databases_folder(const fs::path& support) {
  struct Candidate {
    std::uint32_t version;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(support, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      // 11 is the length of "SoundminerV", so at least one character must follow it.
      if (!core::is_valid_utf8(name) || name.size() <= 11 || !name.starts_with("SoundminerV")) continue;
      auto version = parse_version(std::string_view(name).substr(11));
      if (!version || !is_folder(it->path())) continue;
      candidates.push_back({*version, it->path()});
    }
  }
  if (candidates.empty()) return std::nullopt;
  // Compares numbers, not text, so 10 comes before 9; equal versions such as "6" and "06" keep
  // their listing order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.version > b.version; });
  for (const auto& c : candidates) {
    fs::path dbs = c.path / "Databases";
    if (is_folder(dbs) && holds_database(dbs)) return dbs;
  }
  // This path may not exist, since no candidate held a database.
  return candidates.front().path / "Databases";
}

std::optional<fs::path> find_soundminer_databases_folder() {
  auto support = application_support_folder();
  if (!support) return std::nullopt;
  return find_soundminer_databases_folder(*support);
}

fs::path soundminer_databases_folder() {
  auto support = application_support_folder();
  if (!support) throw std::runtime_error("Could not determine home directory");
  if (auto found = find_soundminer_databases_folder(*support)) return *found;
  return *support / "SoundminerV6" / "Databases";
}

}  // namespace orvane::database
