// This start's secret: 32 random bytes as 64 lower-case hex digits, and its
// comparison in constant time.
#pragma once

#include <string>
#include <string_view>

namespace orvane::mcp {

// Throws std::runtime_error when the system's random source fails.
std::string make_secret();
// Equal, in a time that does not depend on where the texts differ.
bool secret_matches(std::string_view given, std::string_view secret);

}  // namespace orvane::mcp
