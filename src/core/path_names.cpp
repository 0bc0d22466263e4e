/*
 * Splits paths by their text alone, without asking the file system, and checks or repairs UTF-8
 * through utf8proc. Name, stem and extension start from last_component, while the parent is cut
 * from the path itself. The view functions do the work, the _opt forms copy their results into
 * owned strings, and the plain forms put a fixed text in place of an absent part. Views can point
 * into the caller's path, so it must outlive them.
 */
#include "core/path_names.h"

#include <utf8proc.h>

#include "core/text.h"

namespace orvane::core {

namespace {

// The last component of a path (a trailing "/" ignored), or none for "/",
// "", "." and "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "a/." ends in a "." component, which the usual component rules drop.
  while (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
    // Removing "/." can uncover more slashes or another "/.", hence the nested loops: "a//./."
    // shrinks to "a//.", then "a/", then "a". The path "/." shrinks to nothing and is turned away
    // below.
    path.remove_suffix(2);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  }
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  bool first = true;
  // The last component has no slash after it, so j becomes the size and i ends one past it, which
  // stops the loop. An empty path makes one pass and adds nothing.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto comp = path.substr(i, j - i);
    // A "." is kept only at the start of a relative path: "./a/./b" gives ".", "a", "b", while
    // "/./a" gives "/", "a". Testing comp for emptiness first also keeps front() from being called
    // on an empty path.
    if (!comp.empty() && (comp != "." || (first && path.front() != '/'))) out.push_back(comp);
    if (!comp.empty()) first = false;
    i = j + 1;
  }
  return out;
}

// Comparing whole components makes repeated and trailing slashes irrelevant: "/a//b/c" starts with
// "/a/b/". A ".." is compared as a plain name, not resolved.
bool path_starts_with(std::string_view path, std::string_view prefix) {
  auto p = path_components(path);
  auto q = path_components(prefix);
  if (q.size() > p.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i)
    if (p[i] != q[i]) return false;
  return true;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t c;
    // Passing the bytes left keeps the decoder inside the text, so a sequence cut off at the end
    // counts as invalid.
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0 || c < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0 || c < 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped before decoding again, so valid text right after a bad byte
      // survives. A three-byte character cut to two bytes gives two replacement characters.
      ++p;
      --left;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                              static_cast<utf8proc_ssize_t>(text.size() - start), &c);
    if (n <= 0 || !text::is_unicode_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &c);
    // Bytes that do not decode end the trimming here and stay in the text. Otherwise n is the
    // length of the code point, so U+3000 takes three bytes off the front.
    if (n <= 0 || !text::is_unicode_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return trim_unicode_end(text);
}

std::optional<std::string_view> path_file_name_view(std::string_view path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

std::optional<std::string_view> path_file_stem_view(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::string_view stem = *name;
  auto dot = stem.rfind('.');
  // The last dot decides, so "a.tar.gz" has the stem "a.tar". A dot at position 0 belongs to the
  // name, so ".hidden" is its own stem.
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  // Only the stem is checked: a name with a valid stem and a broken extension still has a stem,
  // though path_file_name_view gives none.
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<std::string_view> path_extension_view(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::optional<std::string_view> path_parent_view(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  std::string_view parent;
  // A single relative name has an empty parent, which differs from none, the answer for "/" and
  // for an empty path.
  if (slash == std::string_view::npos) parent = "";
  else if (slash == 0) parent = "/";
  else {
    // The cut is at the last slash of a run, so "a//b" first leaves "a/" and the loop below makes
    // it "a".
    parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  }
  if (!is_valid_utf8(parent)) return std::nullopt;
  return parent;
}

namespace {
std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}
}  // namespace

std::optional<std::string> path_file_name_opt(std::string_view path) { return owned(path_file_name_view(path)); }
std::optional<std::string> path_file_stem_opt(std::string_view path) { return owned(path_file_stem_view(path)); }
std::optional<std::string> path_extension_opt(std::string_view path) { return owned(path_extension_view(path)); }
std::optional<std::string> path_parent_opt(std::string_view path) { return owned(path_parent_view(path)); }

std::string path_file_name(std::string_view path) {
  return path_file_name_opt(path).value_or(std::string(kInvalidFilename));
}
std::string path_file_stem(std::string_view path) {
  return path_file_stem_opt(path).value_or(std::string(kInvalidFilestem));
}
// An empty extension is still a value: "a." gives an empty text, and only a name such as "a" gets
// the fallback.
std::string path_extension(std::string_view path) {
  return path_extension_opt(path).value_or(std::string(kInvalidExtension));
}
std::string path_parent(std::string_view path) {
  return path_parent_opt(path).value_or(std::string(kInvalidPath));
}

}  // namespace orvane::core
