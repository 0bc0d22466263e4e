/*
 * Trashes files one at a time through GIO and turns each outcome into an optional error text. The
 * two list functions differ only in whether they go on after a failure.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace orvane::platform {

namespace {

std::optional<std::string> trash_one(const std::filesystem::path& p) {
  GFile* file = g_file_new_for_path(p.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> move_to_trash(const std::vector<std::filesystem::path>& paths) {
  // No rollback on failure; an empty list counts as success.
  for (const auto& p : paths)
    if (auto err = trash_one(p)) return err;
  return std::nullopt;
}

std::vector<std::string> move_each_to_trash(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // One entry is pushed per path, so index i of the result belongs to paths[i].
  for (const auto& p : paths) out.push_back(trash_one(p).value_or(std::string()));
  return out;
}

std::filesystem::path home_trash_files_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / "Trash" / "files";
}

}  // namespace orvane::platform
