/*
 * Recognises file names of the form base.label.ext, where the label is a channel name, and keeps a
 * process-wide set of paths that belong to split sets. Paths are stored and looked up by a
 * normalised text key, so different spellings of one path can match. Lookups share the registry's
 * lock and changes take it exclusively.
 */
#include "audio/split/split_names.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "core/path_names.h"
#include "core/text.h"

namespace orvane::audio {

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::unordered_set<std::string> paths;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const std::vector<std::string_view>& split_channel_labels() {
  static const std::vector<std::string_view> labels = {"L",  "R",   "C",   "LFE", "Ls", "Rs",
                                                       "Lsr", "Rsr", "Lss", "Rss", "Lw", "Rw"};
  return labels;
}

// The label is matched without regard to case, and both spellings are returned: "mix/song.lfe.wav"
// gives base "song", label "LFE", the label as written "lfe" and extension "wav".
std::optional<SplitName> parse_split_name(std::string_view path) {
  // Views into the path, and the label looked at first: a path of megabytes
  // is neither copied nor checked as text unless its name ends in a channel
  // label.
  auto ext = core::path_extension_view(path);
  // The extension is a view into the path, so its address gives its position. In
  // "mix/song.lfe.wav" it starts at 13, which puts the stem's end at 12.
  if (!ext) return std::nullopt;
  // The stem: the last component up to the extension's dot.
  const std::size_t stem_end = static_cast<std::size_t>(ext->data() - path.data()) - 1;
  const std::size_t slash = path.rfind('/', stem_end);
  const std::size_t stem_begin = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view stem = path.substr(stem_begin, stem_end - stem_begin);
  const auto dot = stem.rfind('.');
  // A dot at position 0 would leave an empty base, so ".L.wav" is not a split name.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view label = stem.substr(dot + 1);
  for (std::string_view l : split_channel_labels()) {
    if (!core::text::eq_ignore_ascii_case(l, label)) continue;
    // Only the stem is checked, not the folder, and only once a label has matched.
    if (!core::is_valid_utf8(stem)) return std::nullopt;
    return SplitName{std::string(stem.substr(0, dot)), std::string(l), std::string(label), std::string(*ext)};
  }
  return std::nullopt;
}

// Works on the text alone: repeated and trailing slashes and inner "." go, so "/a//./b/" becomes
// "/a/b". ".." is kept and links are not resolved. A leading "./" also stays, so "./a" and "a" are
// different keys.
std::string normalized_path_key(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  const bool absolute = !path.empty() && path.front() == '/';
  bool first = true;
  std::size_t i = 0;
  // i may equal the size, which yields one last empty component; the step to j + 1 then ends the
  // loop.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    // "." is dropped except as the first component of a relative path.
    if (!comp.empty() && (comp != "." || (first && !absolute))) {
      if (!first) out.push_back('/');
      out.append(comp);
      first = false;
    }
    i = j + 1;
  }
  return absolute ? "/" + out : out;
}

bool is_split_set_path(std::string_view path) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  // Skips building the key while nothing is registered.
  if (r.paths.empty()) return false;
  return r.paths.count(normalized_path_key(path)) != 0;
}

// Adds the path whatever its name looks like, unlike register_split_set_path.
void add_split_set_path(std::string_view path) {
  auto key = normalized_path_key(path);
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.paths.insert(std::move(key));
}

// Brings the set up to date for one file: two or more channels add the path, 0 or 1 remove it. A
// name without a channel label changes nothing, so it does not remove an entry made by
// add_split_set_path.
void register_split_set_path(std::string_view path, std::uint64_t channels) {
  if (!parse_split_name(path)) return;
  // The key is built before locking, which keeps the exclusive section short.
  auto key = normalized_path_key(path);
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (channels >= 2) r.paths.insert(std::move(key));
  else r.paths.erase(key);
}

std::size_t split_set_path_count() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.paths.size();
}

void clear_split_set_paths_for_testing() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.paths.clear();
}

}  // namespace orvane::audio
