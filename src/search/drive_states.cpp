/*
 * Answers drive questions for a run of paths from two caches: the last root with its state, and a
 * map of states by root. Both offline and absent go through state, which relies on root to refresh
 * last_ first.
 */
#include "search/drive_states.h"

#include "platform/volumes.h"

namespace orvane::search {

const std::optional<std::string>& DriveStates::root(const std::string& path) {
  // The slash test keeps "/Volumes/SFX2/a" from passing as a path under "/Volumes/SFX".
  if (!(last_ && path.size() > last_->size() && path[last_->size()] == '/' && path.starts_with(*last_))) {
    last_ = platform::volume_root(path);
    last_state_ = nullptr;
  }
  return last_;
}

const DriveStates::State* DriveStates::state(const std::string& path) {
  if (!root(path)) return nullptr;
  if (last_state_) return last_state_;
  auto it = known_.find(*last_);
  if (it == known_.end())
    it = known_.emplace(*last_, State{platform::volume_offline(path), platform::volume_root_absent(path)}).first;
  // Stays valid as known_ grows, since unordered_map does not move its elements.
  last_state_ = &it->second;
  return last_state_;
}

bool DriveStates::offline(const std::string& path) {
  const State* s = state(path);
  return s && s->offline;  // outside every volume: never offline
}

bool DriveStates::absent(const std::string& path) {
  const State* s = state(path);
  return s && s->absent;
}

}  // namespace orvane::search
