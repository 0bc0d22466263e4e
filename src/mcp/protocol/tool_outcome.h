// What a tool call answers: a JSON value on success, or an error text that
// the assistant sees as the tool's error.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::mcp {

// The error of a call whose window request was not answered in time.
inline constexpr std::string_view kWindowTimeout = "Orvane's window didn't answer in time";

struct ToolOutcome {
  nlohmann::json value;              // the answer when `error` is empty
  std::optional<std::string> error;  // the error text, when the tool failed

  static ToolOutcome ok(nlohmann::json v) { return {std::move(v), std::nullopt}; }
  static ToolOutcome fail(std::string text) { return {nullptr, std::move(text)}; }
  bool failed() const { return error.has_value(); }
};

}  // namespace orvane::mcp
