// The key text under which a file's saved analysis is stored: the path in
// Unicode Normalization Form C. Linux does not normalise file names, so a key
// need not name a file on disk: `real_path_of_key` finds the file a key
// stands for. A path that is not UTF-8 is keyed by the form that keeps its
// bytes (core/path_form.h): two names that differ only in such bytes ("Caf\xE9"
// and "Caf\xE8" in Latin-1) read the same as text, yet are different files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::store {

namespace fs = std::filesystem;

// The bytes as UTF-8, invalid sequences replaced by U+FFFD (as the search
// subsystem reads paths, so both derive the same keys).
std::string lossy_utf8(std::string_view bytes);
// The text form of a path shown to the user and written to logs.
inline std::string display_text(const fs::path& p) { return lossy_utf8(p.native()); }
// Key text of a path: NFC, or the byte-keeping form of a path that is not UTF-8.
std::string nfc_path_string(std::string_view path);
inline std::string nfc_path_string(const std::string& s) { return nfc_path_string(std::string_view(s)); }
inline std::string nfc_path_string(const char* s) { return nfc_path_string(std::string_view(s)); }
inline std::string nfc_path_string(const fs::path& p) { return nfc_path_string(std::string_view(p.native())); }

// The last component of the path a key stands for, as the file's name on
// disk is spelled in the key (a key that keeps bytes gives those bytes); none
// for a key ending in "/" or empty.
std::optional<std::string> key_file_name(std::string_view key);

// The path on disk that a key stands for: the key itself when it exists
// (links followed), else the path whose components are the existing names
// with the key's components as their NFC form. None when no such file is
// reachable.
std::optional<fs::path> real_path_of_key(std::string_view key);

}  // namespace orvane::store
