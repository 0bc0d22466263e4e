#include "records/filename_keys.h"

#include <re2/re2.h>

#include "audio/split/split_names.h"
#include "core/path_names.h"
#include "core/text.h"

namespace orvane::records {

namespace {

// Trailing ".<digits>" or ".M" parts (Door.1, Door.2.M). Digits are Unicode
// decimal digits.
const RE2& numbered_suffix_regex() {
  static const RE2 re(R"(^(?P<base>.+?)(?:\.(?:\p{Nd}+|M))*$)");
  return re;
}

// One trailing " copy" or ".copy" in any case, optionally with " <digits>".
const RE2& copy_suffix_regex() {
  static const RE2 re(R"((?i)^(?P<base>.+?)[ .]copy(?: \p{Nd}+)?$)");
  return re;
}

// The first position of `lower_pattern` (lower-case ASCII) in `text`, ASCII
// letters compared without case.
std::size_t find_ascii_ci(std::string_view text, std::string_view lower_pattern) {
  if (lower_pattern.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + lower_pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < lower_pattern.size() && core::text::ascii_lower(text[i + k]) == lower_pattern[k]) ++k;
    if (k == lower_pattern.size()) return i;
  }
  return std::string_view::npos;
}

void cut_copy_marks(std::string& text) {
  // The patterns are ASCII and no other letter lowers to c, o, p or y, so
  // ASCII lowering finds the same positions in the original text.
  for (std::string_view pattern : {std::string_view(" copy."), std::string_view(".copy.")}) {
    auto pos = find_ascii_ci(text, pattern);
    if (pos != std::string::npos) text.resize(pos);
  }
}

void strip_suffixes(std::string& text) {
  for (;;) {
    const std::size_t before = text.size();
    std::string base;
    // Each pattern can only match a text that holds its fixed part: a "."
    // after the first character, or "copy" in any case. Most names hold
    // neither, and are spared the pattern matching.
    if (text.find('.', 1) != std::string::npos && RE2::FullMatch(text, numbered_suffix_regex(), &base))
      text = std::move(base);
    base.clear();
    if (find_ascii_ci(text, "copy") != std::string::npos && RE2::FullMatch(text, copy_suffix_regex(), &base))
      text = std::string(core::trim_unicode_end(base));
    if (text.size() == before) return;
  }
}

}  // namespace

std::size_t audiosuite_tag_position(std::string_view name, const std::vector<std::string>& tags) {
  // The first character of the name proper: white space before it is no name.
  const std::string_view rest = core::trim_unicode(name);
  if (rest.empty()) return std::string_view::npos;
  const std::size_t after = static_cast<std::size_t>(rest.data() - name.data()) + 1;
  for (const auto& tag : tags) {
    if (tag.empty()) continue;
    const auto pos = name.find(tag, after);
    if (pos != std::string_view::npos) return pos;
  }
  return std::string_view::npos;
}

std::optional<std::string> split_set_base(std::string_view path) {
  auto name = audio::parse_split_name(path);
  if (!name || !audio::is_split_set_path(path)) return std::nullopt;
  return std::move(name->base);
}

bool is_split_set_member(std::string_view path) {
  return audio::parse_split_name(path).has_value() && audio::is_split_set_path(path);
}

std::string compute_filename_key(std::string_view path, bool filename, bool audiosuite,
                                 const Preferences& prefs) {
  // Views into the path until the key's own text is made: a file name of
  // megabytes is copied once.
  const std::optional<std::string> split = split_set_base(path);
  std::string_view text = core::trim_unicode(split ? std::string_view(*split)
                                             : core::path_file_stem_view(path).value_or(core::kInvalidFilestem));

  if (audiosuite) {
    const auto pos = audiosuite_tag_position(text, prefs.tags);
    if (pos != std::string_view::npos) text = text.substr(0, pos);
  }

  if (filename) text = core::trim_unicode(text);
  const std::string_view extension =
      prefs.ignore_filetype ? std::string_view() : core::path_extension_view(path).value_or(core::kInvalidExtension);
  // The key's one block, with room for the extension: the endings cut below
  // only shorten it.
  std::string key;
  const std::size_t room = text.size() + (prefs.ignore_filetype ? 0 : 1 + extension.size());
  key.reserve(room);
  key.append(text);
  if (filename) {
    cut_copy_marks(key);
    strip_suffixes(key);
  }

  if (prefs.ignore_filetype) return key;
  key.push_back('.');
  key += extension;
  return key;
}

void filename_key(records::FileRecord& record, bool filename, bool audiosuite,
                  const Preferences& prefs) {
  record.name_key = compute_filename_key(record.path, filename, audiosuite, prefs);
}

}  // namespace orvane::records
