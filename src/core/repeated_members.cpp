#include "core/repeated_members.h"

#include <algorithm>

namespace orvane::core {

namespace {

using nlohmann::json;

// One open object or array of the text being read.
struct Open {
  bool object = false;
  std::string key;                  // the member being read, in an object
  bool watched = false;             // an argument object whose repeats are noted
  std::string argument;             // its key among the arguments
  std::vector<std::string> names;   // members it named so far
};

}  // namespace

json parse_noting_repeats(std::string_view text, std::string_view holder, RepeatedMembers& repeated) {
  repeated.clear();
  std::vector<Open> stack;
  // Reading the arguments object itself: root -> holder -> here.
  auto in_arguments = [&] {
    return stack.size() == 2 && stack[0].object && stack[0].key == holder && stack[1].object;
  };
  auto note = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Open open;
        open.object = event == json::parse_event_t::object_start;
        // root -> holder -> argument: the argument's own members are watched.
        if (open.object && in_arguments()) {
          open.watched = true;
          open.argument = stack[1].key;
        }
        stack.push_back(std::move(open));
        break;
      }
      case json::parse_event_t::key:
        if (!stack.empty() && stack.back().object) {
          Open& top = stack.back();
          top.key = parsed.is_string() ? parsed.get<std::string>() : std::string();
          // A member given again replaces the earlier value, and with it
          // what was noted of that value.
          if (stack.size() == 1 && top.key == holder) repeated.clear();
          if (in_arguments()) repeated.erase(top.key);
          if (top.watched) {
            if (std::find(top.names.begin(), top.names.end(), top.key) == top.names.end()) {
              top.names.push_back(top.key);
            } else {
              auto& list = repeated[top.argument];
              if (std::find(list.begin(), list.end(), top.key) == list.end()) list.push_back(top.key);
            }
          }
        }
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::value: break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), note, false);
  if (value.is_discarded()) repeated.clear();
  return value;
}

}  // namespace orvane::core
