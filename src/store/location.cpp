/*
 * Resolves which folder holds the store: a text file in the application's data folder can name
 * another one, and when it can't be read the data folder itself is used. write_location_file
 * writes the text that orvan_folder later reads and trims, and the default folder is expressed by
 * having no such file. folder_problem only puts a folder's state into words.
 */
#include "store/location.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "store/path_key.h"
#include "platform/folders.h"
#include "platform/volumes.h"
#include "core/path_names.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"

namespace orvane::store {

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "could not read " + path.string());
  std::ostringstream ss;
  // An empty file sets failbit on ss, not on in, so it gives an empty string and no error.
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("could not read " + path.string());
  std::string text = ss.str();
  if (!core::is_valid_utf8(text)) throw std::runtime_error("stream did not contain valid UTF-8");
  return text;
}

fs::path orvan_folder() {
  fs::path data = platform::app_data_dir();
  try {
    std::string text(core::trim_unicode(read_text_file(data / kLocationFileName)));
    // A file holding nothing but whitespace counts as no location.
    if (text.empty()) return data;
    return fs::path(text);
  } catch (const std::exception&) {
    return data;
  }
}

std::optional<std::string> folder_problem(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  if (platform::volume_offline(folder.native())) {
    std::string name = "a drive";
    // A root such as "/" has an empty filename and keeps the wording "a drive".
    if (auto root = platform::volume_root(folder.native()); root && !fs::path(*root).filename().empty())
      name = store::display_text(fs::path(*root).filename());
    return fmt::format("Saved audio data is on \u201c{}\u201d, which isn't connected", name);
  }
  return fmt::format("Saved audio data folder not found: {}", store::display_text(folder));
}

void write_location_file(const fs::path& folder) {
  fs::path data = platform::app_data_dir();
  fs::path file = data / kLocationFileName;
  std::error_code ec;
  if (path_eq(folder, data)) {
    // ENOENT means the default is already in force, so it counts as success.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      throw StoreError(std::error_code(errno, std::generic_category()).message());
    return;
  }
  fs::create_directories(data, ec);
  if (ec) throw StoreError(ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << store::display_text(folder);
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows in
  // the test below.
  out.close();
  if (!out) throw StoreError(fmt::format("could not write {}", store::display_text(file)));
}

}  // namespace orvane::store
