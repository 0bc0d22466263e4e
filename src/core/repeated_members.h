// Members that a command's object arguments name more than once. A JSON
// reader keeps the last value of a repeated member, so the repeats are
// noted while the call's text is read (read_json_noting_repeats in
// json_read.h), for the arguments of a declared shape that refuse them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

// By argument key: the members its object repeats, each named once, in the
// order their second appearance comes in the text.
using RepeatedMembers = std::map<std::string, std::vector<std::string>, std::less<>>;

}  // namespace orvane::core
