// The error of the saved-audio-data operations: a message over an optional
// cause, shown as every message of the chain from the outside in, joined by
// ": ". Commands hand its text to the front end unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::store {

class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& text) : std::runtime_error(text) {}
  // "context: cause".
  StoreError(const std::string& context, const std::exception& cause)
      : std::runtime_error(context + ": " + cause.what()) {}
  StoreError(const std::string& context, const std::string& cause)
      : std::runtime_error(context + ": " + cause) {}
};

}  // namespace orvane::store
