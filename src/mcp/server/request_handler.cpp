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
  if (request.kind == ParsedRequest::Kind::Notification) return std::nullopt;
  if (auto answer = answer_mcp_method(request.id, request.method, request.params)) return answer;
  if (request.method == "tools/call") {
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

}  // namespace orvane::mcp
