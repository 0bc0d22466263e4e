/*
 * Turns one line of text into a request, answers the methods that need no tool to run, and builds
 * the JSON-RPC envelopes for results and errors. A line goes through parse_request_line first,
 * then answer_mcp_method, which gives nothing for a method it doesn't handle, so the caller can
 * route it elsewhere. Answers leave as single-line text from wire_text. Nothing here does I/O or
 * keeps state between calls.
 */
#include "mcp/protocol.h"

#include <fmt/format.h>

#include <array>

#include "mcp/instructions.h"
#include "mcp/tool_catalogue.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// Protocol revisions this server speaks; a client asking for another one is
// answered with the default, and decides itself whether it can go on.
constexpr std::array<std::string_view, 4> kKnownProtocolVersions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                                  "2025-11-25"};

json initialize_result(const json& params) {
  // The default stands unless the client names a listed revision exactly: "2025-03-26" is echoed
  // back, while an unlisted date, a number or a missing field gets the default.
  std::string version(kDefaultProtocolVersion);
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      const auto& asked = it->get_ref<const std::string&>();
      for (auto known : kKnownProtocolVersions)
        if (asked == known) version = asked;
    }
  }
  return json{
      {"capabilities", {{"prompts", json::object()}, {"tools", json::object()}}},
      {"instructions", std::string(instructions_text())},
      {"protocolVersion", version},
      {"serverInfo", {{"name", "orvane"}, {"title", "Orvane"}, {"version", "2.1.0"}}},
  };
}

}  // namespace

// json keeps object keys sorted, so the text reads id, jsonrpc, result whatever the order of
// assignment.
json jsonrpc_result(json id, json result) {
  json out = json::object();
  out["id"] = std::move(id);
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

json jsonrpc_error(json id, int code, std::string message) {
  json out = json::object();
  out["error"] = json{{"code", code}, {"message", std::move(message)}};
  out["id"] = std::move(id);
  out["jsonrpc"] = "2.0";
  return out;
}

// dump throws when a string holds invalid UTF-8; the tool's text is then empty, but the call is
// still answered.
std::string pretty_tool_text(const json& value) {
  try {
    return value.dump(2);
  } catch (const json::exception&) {
    return {};
  }
}

// A failed tool is still a JSON-RPC result, marked by isError, with the error text as its content.
// jsonrpc_error is for requests that could not be carried out as asked.
json tool_result(json id, const ToolOutcome& outcome) {
  std::string text = outcome.failed() ? *outcome.error : pretty_tool_text(outcome.value);
  json item = json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  json result = json::object();
  result["content"] = json::array({std::move(item)});
  result["isError"] = outcome.failed();
  return jsonrpc_result(std::move(id), std::move(result));
}

std::optional<json> answer_mcp_method(const json& id, std::string_view method, const json& params) {
  if (method == "ping") return jsonrpc_result(id, json::object());
  if (method == "initialize") return jsonrpc_result(id, initialize_result(params));
  if (method == "tools/list") return jsonrpc_result(id, json{{"tools", tool_definitions()}});
  if (method == "prompts/list") {
    json prompt{{"name", "build_keep_order"},
                {"title", "Build my Keep Order"},
                {"description", "A guided session to build a Keep Order that keeps the files you'd keep yourself"}};
    return jsonrpc_result(id, json{{"prompts", json::array({prompt})}});
  }
  if (method == "prompts/get") {
    std::string name;
    if (params.is_object()) {
      auto it = params.find("name");
      if (it != params.end() && it->is_string()) name = it->get<std::string>();
    }
    // A missing or non-string name is still empty here, so it gets the same -32602 answer as an
    // unknown one.
    if (name != "build_keep_order") return jsonrpc_error(id, -32602, fmt::format("No prompt named {}", name));
    json message{{"role", "user"}, {"content", {{"type", "text"}, {"text", std::string(keep_order_prompt_text())}}}};
    return jsonrpc_result(id, json{{"description", "Build my Keep Order"}, {"messages", json::array({message})}});
  }
  if (method == "resources/list") return jsonrpc_result(id, json{{"resources", json::array()}});
  return std::nullopt;
}

ParsedRequest parse_request_line(std::string_view line) {
  ParsedRequest out;
  json value;
  try {
    value = json::parse(line);
  } catch (const json::parse_error& e) {
    out.kind = ParsedRequest::Kind::ParseError;
    out.parse_error = e.what();
    return out;
  }
  if (!value.is_object()) return out;
  auto id = value.find("id");
  // Only the presence of an id makes a request: {"id":null} counts as one. Other JSON, arrays
  // included, returns with the kind it started with.
  if (id == value.end()) return out;
  out.kind = ParsedRequest::Kind::Request;
  out.id = *id;
  auto method = value.find("method");
  if (method != value.end() && method->is_string()) out.method = method->get<std::string>();
  auto params = value.find("params");
  if (params != value.end() && params->is_object()) out.params = *params;
  return out;
}

std::string wire_text(const json& value) {
  // An indent of -1 keeps the text on one line, and newlines inside strings are escaped, so a
  // message can't split in two. Invalid UTF-8 becomes a replacement character instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvane::mcp
