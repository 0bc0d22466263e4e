/*
 * Sorts failure texts by searching them for known words, filters a path list down to what exists,
 * and joins the ids of converted records with the values kept for them. Nothing is shared between
 * calls. The text tests all go through one case-folding search, and the list functions return new
 * lists in the order of their input.
 */
#include "processing/disposal_lookups.h"

#include <tbb/parallel_for.h>
#include <utf8proc.h>

#include <filesystem>

#include "core/log.h"
#include "audio/audio_details.h"

namespace orvane::processing {

namespace {

// Folding works on the given length, so the view needs no terminating zero. utf8proc allocates the
// result, which is copied and freed here.
std::string lower(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  // utf8proc answers a negative count for text it refuses, such as invalid UTF-8; the bytes are
  // then lowered one by one.
  if (n < 0 || !out) {
    std::string s(text);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return s;
}

// Only the text is folded, so the words must be given in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string l = lower(text);
  for (auto w : words)
    if (l.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

bool is_permission_error(std::string_view text) {
  return contains_any(text, {"permission", "access denied", "unauthorized", "readonly", "database is locked"});
}

bool is_permission_problem(std::string_view text) {
  return contains_any(text, {"permission", "access denied", "unauthorized", "operation not permitted"});
}

std::string with_permission_mark(std::string text) {
  return is_permission_error(text) ? std::string(kPermissionPrefix) + text : text;
}

std::vector<std::string> check_files_parallel(const std::vector<std::string>& paths) {
  // One char per path, not vector<bool>, whose packed bits could not be written from several
  // threads at once.
  std::vector<char> exists(paths.size(), 0);
  auto check = [&](std::size_t i) {
    std::error_code ec;
    exists[i] = std::filesystem::exists(std::filesystem::status(paths[i], ec)) ? 1 : 0;
  };
  // Checks on network drives are slow one by one; a handful is not worth the pool.
  if (paths.size() < 64) {
    for (std::size_t i = 0; i < paths.size(); ++i) check(i);
  } else {
    tbb::parallel_for(std::size_t{0}, paths.size(), check);
  }
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (exists[i])
      out.push_back(paths[i]);
    else
      core::log::warn("orvan_lib", "File does not exist: {}", paths[i]);
  }
  return out;
}

std::vector<TrimRow> trimmed_id_seconds(const std::vector<std::pair<std::uint64_t, double>>& trimmed,
                                        const std::map<std::uint64_t, std::uint64_t>& frames) {
  std::vector<TrimRow> out;
  out.reserve(trimmed.size());
  for (const auto& [id, seconds] : trimmed) {
    auto it = frames.find(id);
    // An id without a frame count still gets its row, with 0 frames.
    out.push_back({audio::format_duration(seconds), id, it == frames.end() ? 0 : it->second});
  }
  return out;
}

std::vector<DownsampleRow> downsampled_id_rate(
    const std::vector<std::uint64_t>& ids,
    const std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>>& jobs) {
  std::vector<DownsampleRow> out;
  out.reserve(ids.size());
  for (auto id : ids) {
    auto it = jobs.find(id);
    // An id without a job gets no row, so the result can be shorter than the ids.
    if (it == jobs.end()) continue;
    out.push_back({id, it->second.first, it->second.second});
  }
  return out;
}

}  // namespace orvane::processing
