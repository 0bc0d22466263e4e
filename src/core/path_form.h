// File system paths carried as text between the page and the back end. A
// path whose bytes are UTF-8 is its own text. Any other path (a folder named
// in Latin-1, say) travels as its readable form, U+FFFD for every byte that
// is not UTF-8, then a NUL and the path's bytes in hexadecimal: no real path
// holds a NUL, so the form cannot be mistaken for one, and the bytes come
// back exactly as they were.
#pragma once

#include <string>
#include <string_view>

namespace orvane::core::path_form {

// The text form of a path's bytes.
std::string to_text(std::string_view path_bytes);
// The path's bytes back from its text form; a text without the NUL is the
// path itself. A malformed form gives an empty text, which names no file.
std::string to_path(std::string_view text);
// The readable part: what to show and to log.
std::string_view readable(std::string_view text);

}  // namespace orvane::core::path_form
