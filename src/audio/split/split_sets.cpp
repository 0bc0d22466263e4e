/*
 * Turns one path into the existing files of its split set, and joins such files into one
 * multichannel sound. The lookup asks the registry first, then probes the path's folder label by
 * label in channel-table order. That order matters, because the loader appends channels in the
 * order of the paths it is given. Nothing is cached, so a lookup reflects the registry and the
 * disk at that moment.
 */
#include "audio/split/split_sets.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/split/split_names.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

enum class CaseStyle { Upper, Lower, Table };

// Characters other than ASCII letters count for neither side: "LFE" gives Upper, "ls" gives Lower,
// and the mixed "Ls" gives Table.
CaseStyle case_style(std::string_view written) {
  bool any_upper = false, any_lower = false;
  for (char c : written) {
    if (c >= 'A' && c <= 'Z') any_upper = true;
    else if (c >= 'a' && c <= 'z') any_lower = true;
  }
  if (any_upper && !any_lower) return CaseStyle::Upper;
  if (any_lower && !any_upper) return CaseStyle::Lower;
  return CaseStyle::Table;
}

std::string styled(std::string_view label, CaseStyle style) {
  std::string out(label);
  for (char& c : out) {
    if (style == CaseStyle::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (style == CaseStyle::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A dangling symbolic link counts as absent, as does a path whose stat fails for another reason.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::vector<fs::path>> find_split_partners(const fs::path& path) {
  if (!is_split_set_path(path.native())) return std::nullopt;
  auto name = parse_split_name(path.native());
  if (!name) return std::nullopt;
  const fs::path folder = path.parent_path();
  const CaseStyle style = case_style(name->written);
  std::vector<fs::path> files;
  for (std::string_view label : split_channel_labels()) {
    // The given path goes in without a disk check and counts towards the minimum of two.
    if (label == name->label) {
      files.push_back(path);
      continue;
    }
    // For "kick.l.wav" the right channel is looked for as "kick.r.wav", then as "kick.R.wav".
    std::vector<std::string> candidates{styled(label, style)};
    if (candidates.front() != label) candidates.emplace_back(label);
    for (const auto& candidate : candidates) {
      fs::path partner = folder / fmt::format("{}.{}.{}", name->base, candidate, name->extension);
      if (exists_following_links(partner)) {
        files.push_back(std::move(partner));
        // One file per label: a second spelling on disk must not add the channel twice.
        break;
      }
    }
  }
  if (files.size() < 2) return std::nullopt;
  return files;
}

std::pair<std::uint32_t, std::vector<std::vector<float>>> load_split_set(const std::vector<fs::path>& paths) {
  if (paths.empty()) throw AudioError("no files");
  std::uint32_t rate = 0;
  std::vector<std::vector<float>> channels;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path& p = paths[i];
    std::pair<std::uint32_t, std::vector<std::vector<float>>> decoded;
    try {
      decoded = decode_audio_file(p);
    } catch (const AudioError& e) {
      throw AudioError(fmt::format("could not decode {}: {}", p.native(), e.what()));
    }
    if (i == 0) rate = decoded.first;
    else if (decoded.first != rate)
      throw AudioError(fmt::format("split files have different sample rates ({} and {} Hz)", rate, decoded.first));
    for (auto& ch : decoded.second) channels.push_back(std::move(ch));
  }
  // Channels of 1000 and 998 frames both end up with 998, so the result is rectangular.
  std::size_t shortest = channels.empty() ? 0 : channels.front().size();
  for (const auto& ch : channels) shortest = std::min(shortest, ch.size());
  for (auto& ch : channels) ch.resize(shortest);
  return {rate, std::move(channels)};
}

bool is_wavpack_path(const fs::path& path) {
  const std::string name = path.filename().native();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".wv" has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'w' || ext[0] == 'W') && (ext[1] == 'v' || ext[1] == 'V');
}

}  // namespace orvane::audio
