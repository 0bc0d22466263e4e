#include "core/repeated_members.h"

#include <limits>

#include "core/json_read.h"

namespace orvane::core {

// The window's own reader with no depth limit: json::parse has none.
nlohmann::json parse_noting_repeats(std::string_view text, std::string_view holder, RepeatedMembers& repeated) {
  return read_json_noting_repeats(text, holder, repeated, std::numeric_limits<std::size_t>::max()).value;
}

}  // namespace orvane::core
