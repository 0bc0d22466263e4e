/*
 * Turns a path into a URI and passes it, or a URL as given, to one shared function, which calls
 * the replacement opener if one is set and GIO's launcher otherwise. An empty result means
 * success; failures come back as text.
 */
#include "platform/open.h"

#include <gio/gio.h>

#include <mutex>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::optional<std::string>(const std::string&)> g_opener;  // guarded by g_mutex

std::optional<std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::optional<std::string> open_uri(const std::string& uri) {
  std::function<std::optional<std::string>(const std::string&)> opener;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the opener runs with the mutex released; it may then take its time or replace
    // itself without a deadlock.
    opener = g_opener;
  }
  return opener ? opener(uri) : launch(uri);
}
}  // namespace

std::optional<std::string> open_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return open_uri(text);
}

std::optional<std::string> open_url(const std::string& url) { return open_uri(url); }

void set_opener_for_testing(std::function<std::optional<std::string>(const std::string&)> opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace orvane::platform
