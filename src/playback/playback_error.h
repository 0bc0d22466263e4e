// The failure of a playback request, with the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::playback {

class PlaybackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::playback
