// Reading JSON text that comes from outside the process (the assistant, a
// page, another program's file) without trusting its shape: nesting deeper
// than any real message is refused before it is built, so no later copy,
// comparison or write of the value can run the stack out, and every parser
// failure (a number too large for a double included) comes back as text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/repeated_members.h"

namespace orvane::core {

// Far above any real request, setting or reply (they nest a dozen levels),
// far below what the stack can walk through recursively.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonRead {
  nlohmann::json value;  // discarded when `error` is set
  std::string error;     // empty on success
  bool ok() const { return error.empty(); }
};

// Parses one complete JSON text; never throws.
JsonRead read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// As read_json, noting in the same pass the members repeated by the objects
// that are values of a member of the root's member `holder` (a call's
// arguments; see RepeatNoter); `repeated` is left empty when the text does
// not read.
JsonRead read_json_noting_repeats(std::string_view text, std::string_view holder, RepeatedMembers& repeated,
                                  std::size_t max_depth = kMaxJsonDepth);

// The value, or a discarded value when the text does not parse.
nlohmann::json read_json_or_discarded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvane::core
