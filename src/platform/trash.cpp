#include "platform/trash.h"

#include <gio/gio.h>

namespace orvane::platform {

std::optional<std::string> move_to_trash(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    GFile* file = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      std::string text = error && error->message ? error->message : "unknown error";
      if (error) g_error_free(error);
      return text;
    }
  }
  return std::nullopt;
}

std::filesystem::path home_trash_files_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / "Trash" / "files";
}

}  // namespace orvane::platform
