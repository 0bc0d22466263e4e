#include "audio/dual_mono_measure.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

bool has_audio_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty()) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "wav" || ext == "aif" || ext == "aiff" || ext == "flac" || ext == "wv";
}

void walk(const fs::path& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      // Links to folders are not followed, so a loop of links cannot trap the walk.
      if (!it->is_symlink(kind_ec)) walk(it->path(), out);
    } else if (has_audio_extension(it->path())) {
      out.push_back(it->path().string());
    }
  }
}

}  // namespace

void list_audio_files(const std::string& folder, std::vector<std::string>& out) { walk(fs::path(folder), out); }

std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths) {
  std::vector<std::string> rows;
  rows.reserve(paths.size());
  for (const auto& p : paths) rows.push_back(p + ",,,,,,,,,,,,,dual-mono measurement is not available in this build");
  return rows;
}

bool dual_mono_measurement_available() { return false; }

}  // namespace orvane::audio
