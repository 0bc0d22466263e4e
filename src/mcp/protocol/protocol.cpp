/*
 * Reads JSON-RPC requests and builds their answers. A line goes through parse_request_line, its id
 * and method go to answer_mcp_method, and a tool's outcome is wrapped by tool_result; wire_text
 * then gives the text to send. message_id and ok_tool_result_wire are shortcuts for large
 * messages: one finds an id without parsing everything, the other assembles a result from text
 * already escaped. The functions keep no state between calls.
 */
#include "mcp/protocol/protocol.h"

#include <fmt/format.h>

#include <array>

#include "core/json_read.h"
#include "mcp/protocol/instructions.h"
#include "mcp/tools/tool_catalogue.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// Protocol revisions this server speaks; a client asking for another one is
// answered with the default, and decides itself whether it can go on.
constexpr std::array<std::string_view, 4> kKnownProtocolVersions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                                  "2025-11-25"};

// The client's version is echoed only when it is in the known list. Asking for "2024-11-05" gives
// that back; an unknown, missing or non-string version leaves the default.
json initialize_result(const json& params) {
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

std::string pretty_tool_text(const json& value) {
  try {
    // This dump uses the strict UTF-8 handling, which throws on invalid bytes in a string, unlike
    // wire_text, which replaces them.
    return value.dump(2);
  } catch (const json::exception&) {
    return {};
  }
}

// A failed tool is still a JSON-RPC result, with isError true and the error as its text, so the
// assistant can read it. jsonrpc_error is for requests that could not be carried out as calls.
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

// The id is put into the answer unchanged. Nothing is returned for an unknown method, which leaves
// the caller to handle it or to report the error.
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
    // A missing or non-string name stays empty and ends here too. -32602 is JSON-RPC's code for
    // invalid params.
    if (name != "build_keep_order") return jsonrpc_error(id, -32602, fmt::format("No prompt named {}", name));
    json message{{"role", "user"}, {"content", {{"type", "text"}, {"text", std::string(keep_order_prompt_text())}}}};
    return jsonrpc_result(id, json{{"description", "Build my Keep Order"}, {"messages", json::array({message})}});
  }
  if (method == "resources/list") return jsonrpc_result(id, json{{"resources", json::array()}});
  return std::nullopt;
}

ParsedRequest parse_request_line(std::string_view line) {
  ParsedRequest out;
  auto read = core::read_json(line);
  if (!read.ok()) {
    out.kind = ParsedRequest::Kind::ParseError;
    out.parse_error = std::move(read.error);
    return out;
  }
  json& value = read.value;
  // `out` starts as a Notification, so both this return and the one for a missing id report that
  // kind.
  if (!value.is_object()) return out;
  auto id = value.find("id");
  if (id == value.end()) return out;
  // An id that is present but null still makes a Request. A method that is not a string stays
  // empty, and params that are not an object, such as an array, are replaced by the default empty
  // object.
  out.kind = ParsedRequest::Kind::Request;
  out.id = std::move(*id);
  auto method = value.find("method");
  if (method != value.end() && method->is_string()) out.method = method->get<std::string>();
  auto params = value.find("params");
  if (params != value.end() && params->is_object()) out.params = std::move(*params);
  return out;
}

namespace {

// Stops reading a message at the end of its top-level "id" when that is a
// plain value; an object or array id, or none, needs the whole message.
class IdFinder final : public nlohmann::json_sax<json> {
 public:
  // Nested means the id is an object or array, which this reader does not build; message_id then
  // parses the whole line.
  enum class Found { No, Value, Nested };
  Found found = Found::No;
  json id;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(json(nullptr)); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // not an object: no id
    return open();
  }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Only a key directly in the outermost object counts. In {"a":{"id":1},"id":2} the inner key
    // is met at depth 2 and passed over, so the id found is 2.
    next_is_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar(json v) {
    if (depth_ == 0) return false;  // not an object
    if (!next_is_id_) return true;
    id = std::move(v);
    found = Found::Value;
    // Returning false stops the parser, here because the id has been found and not because of an
    // error.
    return false;
  }
  bool open() {
    if (next_is_id_) {
      found = Found::Nested;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool next_is_id_ = false;
};

}  // namespace

std::optional<json> message_id(std::string_view line) {
  IdFinder finder;
  // The return value is ignored because it is false both for a deliberate stop and for malformed
  // text; `found` tells them apart. Text that breaks before any id leaves it at No.
  json::sax_parse(line, &finder, nlohmann::detail::input_format_t::json, true);
  if (finder.found == IdFinder::Found::Value) return std::move(finder.id);
  if (finder.found == IdFinder::Found::No) return std::nullopt;
  json value = core::read_json_or_discarded(line);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto it = value.find("id");
  if (it == value.end()) return std::nullopt;
  return std::move(*it);
}

std::string wire_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string wire_escaped(std::string_view text) {
  // Escaping goes through wire_text so both follow the same rules; the outer quotes are then cut
  // off. A text of a"b becomes "a\"b" and is returned as a\"b.
  std::string quoted = wire_text(json(std::string(text)));
  return quoted.substr(1, quoted.size() - 2);
}

std::string ok_tool_result_wire(const json& id, std::string_view escaped_text) {
  // The members in the order the JSON layer writes them (keys in byte order).
  static constexpr std::string_view kBeforeText = R"(,"jsonrpc":"2.0","result":{"content":[{"text":")";
  static constexpr std::string_view kAfterText = R"(","type":"text"}],"isError":false}})";
  const std::string id_text = wire_text(id);
  std::string out;
  out.reserve(7 + id_text.size() + kBeforeText.size() + escaped_text.size() + kAfterText.size());
  // `escaped_text` is inserted as it is; an unescaped quote or line feed in it would break the
  // message.
  out.append(R"({"id":)").append(id_text).append(kBeforeText).append(escaped_text).append(kAfterText);
  return out;
}

}  // namespace orvane::mcp
