// The JSON-RPC side of the assistant protocol: the response, error and
// tool-result envelopes, and the answers to the protocol's own methods
// (handshake, ping, the tool and prompt lists). Shared by the in-app server
// and the stdio bridge, which must answer these identically.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// {"id", "jsonrpc": "2.0", "result"}.
nlohmann::json jsonrpc_result(nlohmann::json id, nlohmann::json result);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
nlohmann::json jsonrpc_error(nlohmann::json id, int code, std::string message);
// The tool result {"content": [{"text", "type": "text"}], "isError"} wrapped
// as a response: a value as two-space pretty JSON, an error as its text.
nlohmann::json tool_result(nlohmann::json id, const ToolOutcome& outcome);
// The text a value is shown to the assistant as (empty when it cannot be
// written out).
std::string pretty_tool_text(const nlohmann::json& value);

// The answer to "initialize", "ping", "tools/list", "prompts/list",
// "prompts/get" and "resources/list"; nothing for any other method.
std::optional<nlohmann::json> answer_mcp_method(const nlohmann::json& id, std::string_view method,
                                                const nlohmann::json& params);

// One request line, read the way both ends read it.
struct ParsedRequest {
  enum class Kind { ParseError, Notification, Request } kind = Kind::Notification;
  std::string parse_error;  // for ParseError
  nlohmann::json id;
  std::string method;
  nlohmann::json params = nlohmann::json::object();
};
ParsedRequest parse_request_line(std::string_view line);

// The top-level "id" of a message line, read only as far as needed (a reply
// with its id first is not parsed past it); none when the line is not a JSON
// object with an id. Anything after an id found first is not checked.
std::optional<nlohmann::json> message_id(std::string_view line);

// Compact JSON text for the wire (invalid UTF-8 in strings is replaced rather
// than failing the whole answer).
std::string wire_text(const nlohmann::json& value);

// Text as it stands between the quotes of a JSON string on the wire, escaped
// as wire_text escapes it. Pieces cut at ASCII characters escape to pieces of
// the whole's escaped form, so a text can be escaped piece by piece.
std::string wire_escaped(std::string_view text);
// The wire line (without its line end) of a successful tool result whose
// text is given already escaped: byte for byte wire_text(tool_result(id,
// ok(v))) when `escaped_text` is wire_escaped(pretty_tool_text(v)).
std::string ok_tool_result_wire(const nlohmann::json& id, std::string_view escaped_text);

}  // namespace orvane::mcp
