// Members that a command's object arguments name more than once. A JSON
// reader keeps the last value of a repeated member, so the repeats are
// noted while the call's text is read, for the arguments of a declared
// shape that refuse them.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

// By argument key: the members its object repeats, each named once, in the
// order their second appearance comes in the text.
using RepeatedMembers = std::map<std::string, std::vector<std::string>, std::less<>>;

// Reads JSON text as json::parse does (a discarded value when it is not
// JSON), noting in `repeated` the members repeated by every object that is
// the value of a member of the root's member `holder` (a call message's
// arguments).
nlohmann::json parse_noting_repeats(std::string_view text, std::string_view holder, RepeatedMembers& repeated);

}  // namespace orvane::core
