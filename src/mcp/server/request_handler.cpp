/*
 * Takes one request line through parsing to the first answer that fits: a parse error, nothing for
 * a notification, a protocol method, a tool call, or error -32601. The quick path tries the same
 * line beforehand and gives none for whatever it can't answer at once, so the full path then
 * parses it again. The quick path logs a call only once it has an answer, so a call it passes on
 * is logged once.
 */
#include "mcp/server/request_handler.h"

#include <fmt/format.h>

#include <exception>

#include "core/log.h"
#include "mcp/protocol/protocol.h"
#include "mcp/tools/tool_dispatch.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "orvan_lib::mcp";

// Whatever a tool throws becomes a failed outcome, so the client still gets a tool result under
// its request id.
ToolOutcome run_tool(std::string_view name, const json& arguments) {
  try {
    return call_tool(name, arguments);
  } catch (const std::exception& e) {
    core::log::error(kTarget, "MCP: tool {} failed: {}", name, e.what());
    return ToolOutcome::fail(fmt::format("Orvane hit an internal error in {}: {}", name, e.what()));
  } catch (...) {
    return ToolOutcome::fail(fmt::format("Orvane hit an internal error in {}", name));
  }
}
}  // namespace

std::optional<json> handle_mcp_request(std::string_view line) {
  auto request = parse_request_line(line);
  if (request.kind == ParsedRequest::Kind::ParseError)
    return jsonrpc_error(nullptr, -32700, fmt::format("Parse error: {}", request.parse_error));
  // Tested before the method, so a notification naming "tools/call" runs no tool.
  if (request.kind == ParsedRequest::Kind::Notification) return std::nullopt;
  if (auto answer = answer_mcp_method(request.id, request.method, request.params)) return answer;
  if (request.method == "tools/call") {
    // A missing or non-string name stays empty and still goes to the dispatcher; missing arguments
    // become {}, others pass on unchanged.
    std::string name;
    json arguments = json::object();
    auto it = request.params.find("name");
    if (it != request.params.end() && it->is_string()) name = it->get<std::string>();
    auto args = request.params.find("arguments");
    if (args != request.params.end()) arguments = std::move(*args);
    core::log::info(kTarget, "MCP: {}", name);
    return tool_result(request.id, run_tool(name, arguments));
  }
  return jsonrpc_error(request.id, -32601, fmt::format("Method not found: {}", request.method));
}

std::optional<std::string> quick_mcp_answer(std::string_view line) {
  // Only get_results pages are at hand: other lines are not read twice.
  if (line.find("get_results") == std::string_view::npos) return std::nullopt;
  try {
    auto request = parse_request_line(line);
    if (request.kind != ParsedRequest::Kind::Request || request.method != "tools/call") return std::nullopt;
    auto it = request.params.find("name");
    if (it == request.params.end() || !it->is_string()) return std::nullopt;
    const std::string name = it->get<std::string>();
    json arguments = json::object();
    auto args = request.params.find("arguments");
    // Moves from this parse only: if no answer comes, the line itself is still whole.
    if (args != request.params.end()) arguments = std::move(*args);
    auto answer = quick_tool_answer(request.id, name, arguments);
    if (answer) core::log::info(kTarget, "MCP: {}", name);
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;  // the usual way answers it, failure and all
  }
}

}  // namespace orvane::mcp
