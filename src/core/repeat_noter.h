// Noting, while a call's text is read, the members that its object
// arguments repeat (RepeatedMembers), from the reader's events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/repeated_members.h"

namespace orvane::core {

// Notes the members repeated by every object that is the value of a member
// of the root's member `holder` (a call message's arguments). The reader
// calls `open` at each object or array, `key` at each member name and
// `close` at each end, in the order of the text.
class RepeatNoter {
 public:
  // Clears `repeated`, which must outlive the noter.
  RepeatNoter(std::string_view holder, RepeatedMembers& repeated);

  void open(bool object);
  void key(const std::string& name);
  void close();

 private:
  // One open object or array of the text being read.
  struct Open {
    bool object = false;
    std::string key;                 // the member being read, in an object
    bool watched = false;            // an argument object whose repeats are noted
    std::string argument;            // its key among the arguments
    std::vector<std::string> names;  // members it named so far
  };
  // Reading the arguments object itself: root -> holder -> here.
  bool in_arguments() const;

  std::string holder_;
  RepeatedMembers& repeated_;
  std::vector<Open> stack_;
};

}  // namespace orvane::core
