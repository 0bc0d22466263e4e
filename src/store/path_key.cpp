/*
 * Turns paths into key text and finds the way back to the disk. A key is NFC text, or a form
 * holding a NUL for paths that are not UTF-8; no POSIX path can contain a NUL, so its presence
 * tells the two apart. The way back tries the key as written first and compares directory entries
 * by their NFC form only where that fails.
 */
#include "store/path_key.h"

#include "core/path_form.h"
#include "core/path_names.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <vector>

namespace orvane::store {

std::string lossy_utf8(std::string_view bytes) { return core::lossy_utf8(bytes); }

namespace {
bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string nfc(std::string_view valid_utf8) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid_utf8.data()),
                                    static_cast<utf8proc_ssize_t>(valid_utf8.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A string that can't be normalised is its own key. On success the buffer was allocated by
  // utf8proc and has to be freed here.
  if (n < 0 || !out) return std::string(valid_utf8);
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return s;
}

bool exists_following_links(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string nfc_path_string(std::string_view path) {
  // ASCII text is already in NFC, which spares most of the work for plain paths.
  if (all_ascii(path)) return std::string(path);
  if (!core::is_valid_utf8(path)) return core::path_form::to_text(path);
  return nfc(path);
}

std::optional<std::string> key_file_name(std::string_view key) {
  const std::string path = key.find('\0') == std::string_view::npos ? std::string(key) : core::path_form::to_path(key);
  const auto slash = path.find_last_of('/');
  // "/a/b.wav" gives "b.wav", a bare "b.wav" gives itself, and "/a/" gives none.
  if (slash == std::string::npos) return path.empty() ? std::nullopt : std::optional<std::string>(path);
  if (slash + 1 >= path.size()) return std::nullopt;
  return path.substr(slash + 1);
}

std::optional<fs::path> real_path_of_key(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) {
    // The key of a path that is not UTF-8 holds the path's own bytes.
    std::string bytes = core::path_form::to_path(key);
    if (bytes.empty() || !exists_following_links(bytes)) return std::nullopt;
    return fs::path(std::move(bytes));
  }
  std::string k(key);
  if (exists_following_links(k)) return fs::path(k);
  // An ASCII key has no other spelling on disk.
  if (all_ascii(key)) return std::nullopt;
  std::string built;
  std::size_t i = 0;
  if (!k.empty() && k[0] == '/') {
    built = "/";
    i = 1;
  }
  // Rebuilds the path one component at a time, so `built` holds only names found on disk. Empty
  // components are skipped: "/a//b" is walked as "/a/b".
  while (i <= k.size()) {
    std::size_t j = k.find('/', i);
    if (j == std::string::npos) j = k.size();
    std::string part = k.substr(i, j - i);
    i = j + 1;
    if (part.empty()) {
      if (j >= k.size()) break;
      continue;
    }
    std::string direct = built.empty() || built.back() == '/' ? built + part : built + "/" + part;
    struct stat st {};
    // lstat accepts a dangling link as an existing name; the check after the loop follows links
    // and rejects it.
    if (::lstat(direct.c_str(), &st) == 0) {
      built = direct;
    } else {
      if (all_ascii(part)) return std::nullopt;
      std::error_code ec;
      fs::path dir = built.empty() ? fs::path(".") : fs::path(built);
      std::optional<std::string> found;
      // For a key part "é" (U+00E9), an entry spelled "e" plus U+0301 composes to the same text
      // and is taken with its own bytes. An unreadable folder sets ec, which ends the scan with
      // nothing found.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!all_ascii(name) && nfc_path_string(std::string_view(name)) == part) {
          found = name;
          break;
        }
      }
      if (!found) return std::nullopt;
      built = built.empty() || built.back() == '/' ? built + *found : built + "/" + *found;
    }
    if (j >= k.size()) break;
  }
  if (!exists_following_links(built)) return std::nullopt;
  return fs::path(built);
}

}  // namespace orvane::store
