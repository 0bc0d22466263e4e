#include "processing/file_disposal.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "audio/audio_error.h"

namespace orvane::processing {

namespace fs = std::filesystem;

FileDisposal file_disposal_from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (s == "Keep") return FileDisposal::keep();
    if (s == "Trash") return FileDisposal::trash();
    if (s == "Delete") return FileDisposal::remove();
  } else if (value.is_object() && value.size() == 1 && value.contains("Archive") && value["Archive"].is_string()) {
    return FileDisposal::archive(value["Archive"].get<std::string>());
  }
  throw std::invalid_argument("unknown variant: expected Keep, Trash, Delete or Archive");
}

nlohmann::json to_json(const FileDisposal& d) {
  switch (d.kind) {
    case FileDisposal::Kind::Keep: return "Keep";
    case FileDisposal::Kind::Trash: return "Trash";
    case FileDisposal::Kind::Delete: return "Delete";
    case FileDisposal::Kind::Archive: return nlohmann::json{{"Archive", d.folder.string()}};
  }
  return "Keep";
}

fs::path mirror_path_under(const fs::path& folder, const fs::path& path) {
  std::string text = path.string();
  if (text.rfind("/Volumes/", 0) == 0) {
    text.erase(0, 9);
  } else {
    std::size_t n = text.find_first_not_of('/');
    text.erase(0, n == std::string::npos ? text.size() : n);
  }
  return folder / text;
}

std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return audio::system_error_text(ec.value());
  }
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return audio::system_error_text(ec.value());
  if (std::remove(from.c_str()) != 0) {
    const int err = errno;
    std::remove(to.c_str());
    return audio::system_error_text(err);
  }
  return std::nullopt;
}

}  // namespace orvane::processing
