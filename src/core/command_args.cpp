/*
 * Reads command arguments strictly from JSON and turns mismatches into error texts that name the
 * key and the command. The json_to_ functions check one value's kind and throw ArgTypeError with
 * the detail alone. CommandArgs finds the value by key, runs such a reader on it and passes the
 * detail to fail, which throws the CommandError. It keeps references to the payload and the
 * repeated members, so both must outlive it.
 */
#include "core/command_args.h"

#include "core/path_form.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orvane::core {

using nlohmann::json;

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // Signed and unsigned integers share one wording but are read separately, since an unsigned
    // value above the int64 range would come out negative here.
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// For a value of the wrong kind, such as text where a number is due; invalid_value is for the
// right kind out of range.
std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected);
}

std::string json_to_text(const json& v) {
  if (!v.is_string()) throw ArgTypeError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool json_to_bool(const json& v) {
  if (!v.is_boolean()) throw ArgTypeError(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted too, so 3 reads as 3.0; beyond 2^53 a whole number may lose precision.
double json_to_number(const json& v) {
  if (!v.is_number()) throw ArgTypeError(invalid_type(v, "f64"));
  return v.get<double>();
}

// The test is on the stored kind, and the JSON parser stores whole numbers without a minus sign as
// unsigned. So -1 gives "invalid value: integer `-1`, expected u64", while 2.0 is a float and
// gives an invalid type. The unsigned test must come first, because is_number_integer is true for
// unsigned values as well.
std::uint64_t json_to_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) throw ArgTypeError(invalid_value(v, "u64"));
  throw ArgTypeError(invalid_type(v, "u64"));
}

// 4294967295 passes; 4294967296 is an integer out of range and gives an invalid value instead of
// being cut to 0.
std::uint32_t json_to_u32(const json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() || v.is_number_unsigned()) throw ArgTypeError(invalid_value(v, "u32"));
  throw ArgTypeError(invalid_type(v, "u32"));
}

// An empty array gives an empty list. The first bad item ends the reading, and its error describes
// that item without its position.
std::vector<std::string> json_to_text_list(const json& v) {
  if (!v.is_array()) throw ArgTypeError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(json_to_text(item));
  return out;
}

std::vector<std::uint64_t> json_to_id_list(const json& v) {
  if (!v.is_array()) throw ArgTypeError(invalid_type(v, "a sequence"));
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(json_to_u64(item));
  return out;
}

CommandArgs::CommandArgs(std::string_view command, const json& payload, const RepeatedMembers* repeated)
    : command_(command), payload_(payload), repeated_(repeated) {}

// The result is a reference, so the empty answer is a static that outlives the call.
const std::vector<std::string>& CommandArgs::repeated_members(std::string_view key) const {
  static const std::vector<std::string> kNone;
  if (!repeated_) return kNone;
  auto it = repeated_->find(key);
  return it == repeated_->end() ? kNone : it->second;
}

void CommandArgs::fail(std::string_view key, std::string_view detail) const {
  throw CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

// Null when the payload is no object or lacks the key. A key present with a JSON null gives a
// valid pointer, which the optional readers test for separately.
const json* CommandArgs::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

// A JSON null counts as present here and is left to the reader to refuse, for example as "invalid
// type: null, expected a string".
const json& CommandArgs::required(std::string_view key) const {
  const json* v = find(key);
  if (!v) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return *v;
}

namespace {
// Callers name T themselves, as it can't be deduced from a plain function passed for a
// std::function. No return follows the catch because fail always throws.
template <class T>
std::optional<T> optional_of(const json* v, const std::function<T(const json&)>& f,
                             const CommandArgs& args, std::string_view key) {
  if (!v || v->is_null()) return std::nullopt;
  try {
    return f(*v);
  } catch (const ArgTypeError& e) {
    args.fail(key, e.what());
  }
}
}  // namespace

std::string CommandArgs::text(std::string_view key) const {
  return typed<std::string>(key, json_to_text);
}
std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  return optional_of<std::string>(find(key), json_to_text, *this, key);
}
bool CommandArgs::boolean(std::string_view key) const { return typed<bool>(key, json_to_bool); }
std::optional<bool> CommandArgs::opt_bool(std::string_view key) const {
  return optional_of<bool>(find(key), json_to_bool, *this, key);
}
double CommandArgs::number(std::string_view key) const { return typed<double>(key, json_to_number); }
std::optional<double> CommandArgs::opt_number(std::string_view key) const {
  return optional_of<double>(find(key), json_to_number, *this, key);
}
std::uint64_t CommandArgs::uint(std::string_view key) const {
  return typed<std::uint64_t>(key, json_to_u64);
}
std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
  return typed<std::vector<std::string>>(key, json_to_text_list);
}
std::vector<std::uint64_t> CommandArgs::id_list(std::string_view key) const {
  return typed<std::vector<std::uint64_t>>(key, json_to_id_list);
}
std::string CommandArgs::path(std::string_view key) const { return path_form::to_path(text(key)); }
// Paths are converted in place, so order and count match the list sent.
std::vector<std::string> CommandArgs::path_list(std::string_view key) const {
  std::vector<std::string> out = text_list(key);
  for (auto& p : out) p = path_form::to_path(p);
  return out;
}
// Returns a copy, and a caller can't tell an absent key from an explicit null.
json CommandArgs::value(std::string_view key) const {
  const json* v = find(key);
  return v ? *v : json(nullptr);
}

}  // namespace orvane::core
