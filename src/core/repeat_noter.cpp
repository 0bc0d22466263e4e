#include "core/repeat_noter.h"

#include <algorithm>

namespace orvane::core {

RepeatNoter::RepeatNoter(std::string_view holder, RepeatedMembers& repeated) : holder_(holder), repeated_(repeated) {
  repeated_.clear();
}

bool RepeatNoter::in_arguments() const {
  return stack_.size() == 2 && stack_[0].object && stack_[0].key == holder_ && stack_[1].object;
}

void RepeatNoter::open(bool object) {
  Open open;
  open.object = object;
  // root -> holder -> argument: the argument's own members are watched.
  if (open.object && in_arguments()) {
    open.watched = true;
    open.argument = stack_[1].key;
  }
  stack_.push_back(std::move(open));
}

void RepeatNoter::key(const std::string& name) {
  if (stack_.empty() || !stack_.back().object) return;
  Open& top = stack_.back();
  top.key = name;
  // A member given again replaces the earlier value, and with it what was
  // noted of that value.
  if (stack_.size() == 1 && top.key == holder_) repeated_.clear();
  if (in_arguments()) repeated_.erase(top.key);
  if (!top.watched) return;
  if (std::find(top.names.begin(), top.names.end(), top.key) == top.names.end()) {
    top.names.push_back(top.key);
  } else {
    auto& list = repeated_[top.argument];
    if (std::find(list.begin(), list.end(), top.key) == list.end()) list.push_back(top.key);
  }
}

void RepeatNoter::close() {
  if (!stack_.empty()) stack_.pop_back();
}

}  // namespace orvane::core
