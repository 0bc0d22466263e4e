/*
 * Offers file system checks, the desktop file manager and the databases-folder lookup to the front
 * end as entries in a command table. register_shell_commands settles the services once, and its
 * lambdas capture them by value, so they live as long as the entries do. The handlers return JSON
 * and report failures the page should see by throwing core::CommandError; paths that go into
 * results pass through path_text first.
 */
#include "shell/shell_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/path_form.h"
#include "database/databases_folder.h"
#include "platform/folders.h"
#include "shell/settings_store.h"
#include "shell/source_picker.h"

namespace orvane::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "orvan_lib::commands";

// True when the status call gives no error. A missing entry, a dangling link or a parent folder
// that may not be searched gives false; a file that exists but may not be read still gives true.
bool can_examine(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);  // follows links
  return !ec;
}

json check_folder_exists(const core::CommandArgs& a) {
  std::string path = a.path("path");
  if (path.empty()) return false;
  std::error_code ec;
  // With the error code given, a failed lookup reads as false and does not throw.
  return fs::is_directory(fs::path(path), ec);
}

json validate_recent_db_paths(const core::CommandArgs& a) {
  json kept = json::array();
  for (auto& entry : a.text_list("paths")) {
    constexpr std::string_view prefix = "sqlite://";
    if (entry.rfind(prefix, 0) == 0 && !can_examine(fs::path(core::path_form::to_path(entry.substr(prefix.size())))))
      continue;
    kept.push_back(entry);
  }
  return kept;
}

// Goes through the whole list even after a failure. One failed entry turns the result into an
// error that lists the failures, although the other files have been revealed; an empty list
// succeeds with a count of 0.
json reveal_files(platform::FileManager& files, const core::CommandArgs& a) {
  std::vector<std::string> messages;
  std::size_t count = 0;
  for (const auto& text : a.text_list("paths")) {
    // Two forms of the same entry: this one goes to the file system, the readable one into logs
    // and messages.
    const std::string entry = core::path_form::to_path(text);
    const std::string_view shown = core::path_form::readable(text);
    core::log::debug(kTarget, "Revealing file: {}", shown);
    if (entry.empty() || !can_examine(fs::path(entry))) {
      messages.push_back(fmt::format("File does not exist: {}", shown));
      continue;
    }
    if (auto err = files.reveal_file(fs::path(entry)))
      messages.push_back(fmt::format("Failed to reveal file {}: {}", shown, *err));
    else
      ++count;
  }
  if (!messages.empty()) throw core::CommandError(fmt::format("Some files failed to open: {}", fmt::join(messages, "; ")));
  return fmt::format("Successfully revealed {} file(s)", count);
}

json open_database_folder(platform::FileManager& files, const DatabasesFolderFn& find) {
  auto found = find();
  if (auto* err = std::get_if<std::string>(&found)) throw core::CommandError(*err);
  const fs::path& folder = std::get<fs::path>(found);
  // The folder is created on demand, parents included, so the file manager has something to open.
  if (!can_examine(folder)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw core::CommandError(fmt::format("Failed to create directory: {}", ec.message()));
    core::log::info(kTarget, "Created directory: {}", path_text(folder));
  }
  if (auto err = files.open_folder(folder)) throw core::CommandError(fmt::format("Failed to open folder: {}", *err));
  return fmt::format("Opened folder: {}", path_text(folder));
}
}  // namespace

DatabasesFolderFn soundminer_databases_folder_fn() {
  return []() -> std::variant<fs::path, std::string> {
    try {
      // A failed lookup comes back as the variant's text, which the commands below turn into a
      // CommandError.
      return database::soundminer_databases_folder();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  };
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  // Returns a newly allocated string, which has to be freed here once it is copied.
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void register_shell_commands(core::CommandTable& table, ShellCommandServices services) {
  // An empty service falls back to the default, so a caller may replace just one of the two.
  auto files = services.files ? services.files : platform::desktop_file_manager();
  table.add("check_folder_exists", core::CommandMode::Call,
            [](const core::AppHandle&, const core::CommandArgs& a) { return check_folder_exists(a); });
  table.add("validate_recent_db_paths", core::CommandMode::Call,
            [](const core::AppHandle&, const core::CommandArgs& a) { return validate_recent_db_paths(a); });
  table.add("get_save_store_path", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    // The same folder ShellCore gives its settings stores, so SettingsStores::open accepts this
    // path.
    return json(path_text(platform::app_data_dir() / kSettingsStoreName));
  });
  table.add("reveal_files", core::CommandMode::Call,
            [files](const core::AppHandle&, const core::CommandArgs& a) { return reveal_files(*files, a); });
  table.add("get_current_version", core::CommandMode::Call,
            [](const core::AppHandle&, const core::CommandArgs&) { return json(core::AppHandle::version()); });
  register_source_picker(table);
  {
    // The lookup itself runs at each call, so a folder that appears after registration is found.
    auto find = services.databases_folder ? services.databases_folder : soundminer_databases_folder_fn();
    table.add("get_database_folder", core::CommandMode::Call, [find](const core::AppHandle&, const core::CommandArgs&) {
      auto found = find();
      if (auto* err = std::get_if<std::string>(&found)) throw core::CommandError(*err);
      return json(path_text(std::get<fs::path>(found)));
    });
    table.add("open_database_folder", core::CommandMode::Call, [files, find](const core::AppHandle&, const core::CommandArgs&) {
      return open_database_folder(*files, find);
    });
  }
}

}  // namespace orvane::shell
