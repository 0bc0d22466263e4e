/*
 * Opens folders through open_path and reveals files by asking the session bus first. When that
 * request fails for whatever reason, the file's parent folder is opened instead, so the caller
 * sees an error only from open_path.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include "platform/open.h"

namespace orvane::platform {

namespace {
// Asks the session's file manager to show the item selected in its folder.
bool show_items_over_dbus(const std::filesystem::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // The call blocks for at most 3000 ms, and a timeout counts as a failure like any other error.
  // The parameters are an array of URIs and an empty startup id; g_variant_new uses up the
  // builder, so it needs no clearing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

class DesktopFileManager final : public FileManager {
 public:
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override {
    return open_path(folder);
  }
  std::optional<std::string> reveal_file(const std::filesystem::path& file) override {
    if (show_items_over_dbus(file)) return std::nullopt;
    auto parent = file.parent_path();
    // A bare name such as "notes.txt" has an empty parent, which stands for the current folder,
    // hence ".".
    return open_path(parent.empty() ? std::filesystem::path(".") : parent);
  }
};
}  // namespace

std::shared_ptr<FileManager> desktop_file_manager() { return std::make_shared<DesktopFileManager>(); }

}  // namespace orvane::platform
