#include "app/migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "platform/folders.h"

namespace orvane::app {

namespace {
std::mutex g_messages_mutex;
std::optional<std::vector<std::string>> g_messages;  // set once, guarded by g_messages_mutex

// Anything at all at `p`, a dangling link included. When that cannot be told
// the copy is tried, and it fails (and is reported) rather than overwrite.
bool something_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}
}  // namespace

std::vector<FolderMigration> default_migrations() {
  std::vector<FolderMigration> out;
  if (auto data = platform::user_data_dir())
    out.push_back({*data / "com.Orvane", std::vector<std::string>{"orvn-save-store"}, platform::app_data_dir()});
  if (platform::home_dir()) {
    if (auto logs = platform::user_logs_dir()) out.push_back({*logs / "com.Orvane", std::nullopt, platform::log_dir()});
  }
  return out;
}

void carry_over(const FolderMigration& m, std::vector<std::string>& messages) {
  std::error_code ec;
  fs::directory_iterator it(m.old_dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& source = it->path();
    std::string name = source.filename().string();
    if (m.names && std::find(m.names->begin(), m.names->end(), name) == m.names->end()) continue;
    std::error_code kind_ec;
    if (!fs::is_regular_file(source, kind_ec)) continue;
    fs::path target = m.new_dir / source.filename();
    if (something_at(target)) continue;  // a carry-over never overwrites
    std::error_code copy_ec;
    fs::create_directories(m.new_dir, copy_ec);
    if (!copy_ec) fs::copy_file(source, target, fs::copy_options::none, copy_ec);
    if (copy_ec) {
      messages.push_back(fmt::format("Could not copy {}: {}", source.string(), copy_ec.message()));
    } else {
      messages.push_back(fmt::format("Copied {} -> {}", source.string(), target.string()));
    }
  }
}

std::vector<fs::path> scratch_folders() {
  std::vector<fs::path> out{platform::app_data_dir()};
  if (auto data = platform::user_data_dir()) out.push_back(*data / "orvane_data");
  return out;
}

void remove_scratch_files(const fs::path& folder, std::vector<std::string>& messages) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = folder / (std::string("temp_scan.sqlite") + suffix);
    std::error_code ec;
    // Only a regular file itself: a folder or a link of that name is left alone.
    if (fs::symlink_status(p, ec).type() != fs::file_type::regular) continue;
    if (fs::remove(p, ec) && !ec) {
      messages.push_back(fmt::format("Removed {}", p.string()));
    } else {
      messages.push_back(fmt::format("Could not remove {}: {}", p.string(), ec.message()));
    }
  }
}

std::vector<std::string> migrate_and_clean() {
  std::vector<std::string> messages;
  for (const auto& m : default_migrations()) carry_over(m, messages);
  for (const auto& f : scratch_folders()) remove_scratch_files(f, messages);
  return messages;
}

bool set_migration_messages(std::vector<std::string> messages) {
  std::lock_guard lock(g_messages_mutex);
  if (g_messages) return false;
  g_messages = std::move(messages);
  return true;
}

const std::vector<std::string>* migration_messages() {
  // Once set the list never changes again, so the pointer stays valid.
  std::lock_guard lock(g_messages_mutex);
  return g_messages ? &*g_messages : nullptr;
}

}  // namespace orvane::app
