// The error a command answers: its text goes to the front end as the rejection
// value of the call.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::core {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string text) : std::runtime_error(std::move(text)) {}
};

}  // namespace orvane::core
