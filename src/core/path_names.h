// Name, stem, extension and parent of a path as text, by the usual rules for
// the last path component (a trailing "/" is ignored; ".hidden" has no
// extension; "a." has the stem "a" and an empty extension). The plain forms
// never fail: they give fixed fallback texts instead of a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

inline constexpr std::string_view kInvalidFilename = "Invalid Filename";
inline constexpr std::string_view kInvalidFilestem = "Invalid Filestem";
inline constexpr std::string_view kInvalidExtension = "Invalid Extension";
inline constexpr std::string_view kInvalidPath = "Invalid Path";

// None when the path has no such part or it is not valid UTF-8.
std::optional<std::string> path_file_name_opt(std::string_view path);
std::optional<std::string> path_file_stem_opt(std::string_view path);
std::optional<std::string> path_extension_opt(std::string_view path);
std::optional<std::string> path_parent_opt(std::string_view path);

// The same parts as views into `path`.
std::optional<std::string_view> path_file_name_view(std::string_view path);
std::optional<std::string_view> path_file_stem_view(std::string_view path);
std::optional<std::string_view> path_extension_view(std::string_view path);
std::optional<std::string_view> path_parent_view(std::string_view path);

std::string path_file_name(std::string_view path);   // or "Invalid Filename"
std::string path_file_stem(std::string_view path);   // or "Invalid Filestem"
std::string path_extension(std::string_view path);   // or "Invalid Extension"
std::string path_parent(std::string_view path);      // or "Invalid Path"

// The path's components: "/" first for an absolute path, then every name;
// runs of "/" count as one and "." components inside the path are dropped.
std::vector<std::string_view> path_components(std::string_view path);
// Component-wise prefix test ("/a/b" starts "/a/b/c" but not "/a/bc"); an
// empty prefix starts every path.
bool path_starts_with(std::string_view path, std::string_view prefix);

bool is_valid_utf8(std::string_view text);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Removes Unicode white space at the ends.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

}  // namespace orvane::core
