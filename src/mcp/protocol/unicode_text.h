// Unicode helpers of the assistant's text handling: lower-casing, trimming
// and splitting at white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::mcp {

// Every code point lower-cased; invalid bytes are kept as they are.
std::string unicode_lower(std::string_view text);
// Unicode white space removed from both ends.
std::string_view trim_unicode_space(std::string_view text);
// The pieces between runs of Unicode white space.
std::vector<std::string> split_unicode_space(std::string_view text);

}  // namespace orvane::mcp
