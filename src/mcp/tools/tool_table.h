// The assistant's tools, each in one entry: its name, its catalogue entry
// (title, description, argument schema, whether it only reads), how it runs
// (a body, or one request to the main window under its name), how long the
// window may take to answer it, and what the stdio bridge does with it. The
// dispatcher, the catalogue, the window waits and the bridge all read it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/protocol/tool_outcome.h"
#include "mcp/tools/tool_env.h"
#include "mcp/tools/tool_schema.h"

namespace orvane::mcp {

struct Tool;

// A tool's own work; `tool` is its entry (its name is also the kind of any
// request it sends the window under its own name).
using ToolBody = ToolOutcome (*)(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

// What the stdio bridge does with a call before the application answers.
enum class InBridge {
  Forward,             // hands it to the application, starting it in the background
  ForwardInFront,      // the same, starting it with its window in front
  AnswerFromManual,    // answers it itself from the built-in manual
  AnswerWhenNotThere,  // answers it itself when the application isn't running
};

struct Tool {
  std::string_view name;
  const char* title;
  schema::Effect effect;
  const char* description;
  nlohmann::json input_schema;
  // The body; none: the tool is one request to the main window under its
  // name, whose answer is the tool's answer. (Always none in the rows taken
  // without bodies.)
  ToolBody body = nullptr;
  // How long the window may take to answer a request under the tool's name.
  std::chrono::milliseconds window_wait = std::chrono::seconds(30);
  // For a request to the window: whether the arguments go with it (else {}),
  // and what the tool answers when the wait runs out (the window goes on
  // with the work); none: the timeout is the tool's error.
  bool sends_arguments = true;
  std::optional<nlohmann::json> on_timeout = std::nullopt;
  // Works on the application state: refused until it exists, and a fault
  // inside is the call's error, in its own words.
  bool needs_state = false;
  InBridge in_bridge = InBridge::Forward;
};

// Every tool, in the order the catalogue lists them, without the bodies:
// what the catalogue, the window waits and the stdio bridge read.
const std::vector<Tool>& described_tools();
// The same rows with their bodies: what the dispatcher runs (kept beside it,
// so that only a program that dispatches links the tools' work).
const std::vector<Tool>& runnable_tools();
// The tool of exactly this name among `tools`, or none.
const Tool* find_tool(const std::vector<Tool>& tools, std::string_view name);

}  // namespace orvane::mcp
