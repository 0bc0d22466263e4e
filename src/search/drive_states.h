// The drive (volume root) state of successive paths, worked out once per
// drive: a path that lies under the root of the path before it has that root
// too, and the drive's connected and present states are asked of the volume
// probe once per root. Walks over records of one drive (which mostly come
// together) then cost a prefix test per record instead of a probe. The
// answers are kept for the life of the object: one walk.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::search {

class DriveStates {
 public:
  // The volume root of `path`, or none for a path outside any volume.
  const std::optional<std::string>& root(const std::string& path);
  // Whether the drive of `path` is not connected.
  bool offline(const std::string& path);
  // Whether there is no folder at all where the drive of `path` should be.
  bool absent(const std::string& path);

 private:
  struct State {
    bool offline = false;
    bool absent = false;
  };
  const State* state(const std::string& path);

  std::optional<std::string> last_;
  const State* last_state_ = nullptr;
  std::unordered_map<std::string, State> known_;
};

}  // namespace orvane::search
