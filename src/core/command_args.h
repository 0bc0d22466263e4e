// Reading a command's JSON arguments by key and kind, with the fixed error
// texts the front end sees: "invalid args `{key}` for command `{name}`: {detail}".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/repeated_members.h"

namespace orvane::core {

// Thrown by a named type's parser when the JSON value has the wrong form; its
// text is the detail placed after the key and the command name.
class ArgTypeError : public std::runtime_error {
 public:
  explicit ArgTypeError(std::string detail) : std::runtime_error(std::move(detail)) {}
};

// JSON-reader style descriptions of a mismatch.
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

// Strict readers of one JSON value; they throw ArgTypeError.
std::string json_to_text(const nlohmann::json& v);
bool json_to_bool(const nlohmann::json& v);
double json_to_number(const nlohmann::json& v);
std::uint64_t json_to_u64(const nlohmann::json& v);
std::uint32_t json_to_u32(const nlohmann::json& v);
std::vector<std::string> json_to_text_list(const nlohmann::json& v);
std::vector<std::uint64_t> json_to_id_list(const nlohmann::json& v);

class CommandArgs {
 public:
  // `repeated`: the members the call's text repeated in its object
  // arguments (none noted when absent).
  CommandArgs(std::string_view command, const nlohmann::json& payload, const RepeatedMembers* repeated = nullptr);

  const std::string& command() const { return command_; }
  const nlohmann::json& payload() const { return payload_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::uint64_t uint(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::uint64_t> id_list(std::string_view key) const;
  // File system paths the page sends: text, or the byte-carrying form of a
  // path that is not UTF-8 (path_form.h), given back as the path's bytes.
  std::string path(std::string_view key) const;
  std::vector<std::string> path_list(std::string_view key) const;
  // Any JSON value; absent gives null.
  nlohmann::json value(std::string_view key) const;
  // The members the object argument `key` named more than once in the
  // call's text, in the order their repeats came.
  const std::vector<std::string>& repeated_members(std::string_view key) const;

  // A required argument of a named type: `parse` reads the JSON form and
  // throws ArgTypeError (or nlohmann::json::exception) on a mismatch.
  template <class T>
  T typed(std::string_view key, const std::function<T(const nlohmann::json&)>& parse) const {
    const nlohmann::json& v = required(key);
    return convert<T>(key, v, parse);
  }
  // An optional argument of a named type: absent or null gives none.
  template <class T>
  std::optional<T> opt_typed(std::string_view key,
                             const std::function<T(const nlohmann::json&)>& parse) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v, parse);
  }

  [[noreturn]] void fail(std::string_view key, std::string_view detail) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json& required(std::string_view key) const;
  template <class T>
  T convert(std::string_view key, const nlohmann::json& v,
            const std::function<T(const nlohmann::json&)>& parse) const {
    try {
      return parse(v);
    } catch (const ArgTypeError& e) {
      fail(key, e.what());
    } catch (const nlohmann::json::exception& e) {
      fail(key, e.what());
    }
  }

  std::string command_;
  const nlohmann::json& payload_;
  const RepeatedMembers* repeated_ = nullptr;
};

}  // namespace orvane::core
