// Small builders for the tool catalogue's definitions and schemas.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::mcp::schema {

using nlohmann::json;

// Braces around one key and value make a JSON object, so typed("string") gives {"type":"string"}.
// With no description the key is left out rather than set to null.
inline json typed(const char* type, const char* description = nullptr) {
  json p{{"type", type}};
  if (description) p["description"] = description;
  return p;
}
inline json text(const char* description = nullptr) { return typed("string", description); }
inline json flag(const char* description = nullptr) { return typed("boolean", description); }
inline json integer(const char* description = nullptr) { return typed("integer", description); }
inline json number(const char* description = nullptr) { return typed("number", description); }
inline json list_of(const char* item_type, const char* description = nullptr) {
  json p = typed("array", description);
  p["items"] = json{{"type", item_type}};
  return p;
}
// The values keep the order given, so one_of({"asc","desc"}) yields a string schema with
// "enum":["asc","desc"].
inline json one_of(std::initializer_list<const char*> values, const char* description = nullptr) {
  json p = text(description);
  // Made an array explicitly, since a default json value is null and would stay null for an empty
  // list.
  json e = json::array();
  for (const char* v : values) e.push_back(v);
  p["enum"] = std::move(e);
  return p;
}
// The inner double braces make a nested object: any key is allowed, as long as its value is a
// string.
inline json text_map() { return json{{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}; }

// An object schema; "required" only when something is required.
inline json object(std::vector<std::pair<const char*, json>> properties,
                   std::initializer_list<const char*> required = {}) {
  // Starts as an empty object so that a tool without arguments still gets "properties":{} and not
  // null.
  json props = json::object();
  for (auto& [name, p] : properties) props[name] = std::move(p);
  json s{{"type", "object"}, {"properties", std::move(props)}};
  if (required.size()) {
    json r = json::array();
    for (const char* name : required) r.push_back(name);
    s["required"] = std::move(r);
  }
  return s;
}

enum class Effect { ReadOnly, Changes };

// A tool's catalogue entry.
inline json definition(std::string_view name, const char* title, Effect effect, const char* description,
                       json input_schema) {
  // A changing tool states destructiveHint false outright, because a client may assume true when
  // the hint is absent.
  json hints = effect == Effect::ReadOnly ? json{{"readOnlyHint", true}}
                                          : json{{"readOnlyHint", false}, {"destructiveHint", false}};
  return json{{"name", std::string(name)},
              {"title", title},
              {"description", description},
              {"inputSchema", std::move(input_schema)},
              {"annotations", std::move(hints)}};
}

}  // namespace orvane::mcp::schema
