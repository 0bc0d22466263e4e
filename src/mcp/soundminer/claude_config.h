// Claude Desktop's settings file "claude_desktop_config.json": what it says
// about Orvane and Soundminer, and the one-click set-up that adds Orvane's
// bridge and routes Claude's Soundminer connector through Orvane's proxy.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::mcp {

// "$XDG_CONFIG_HOME/Claude/claude_desktop_config.json" (XDG_CONFIG_HOME, else
// "<home>/.config"), or none without a home folder.
std::optional<std::filesystem::path> claude_config_path();

// The file's JSON object; an empty object when it cannot be read as UTF-8
// text, is not JSON, or holds anything but an object.
nlohmann::json read_json_object_file(const std::filesystem::path& path);

// The key, lower-cased (full Unicode), contains "soundminer".
bool is_soundminer_server_name(std::string_view key);
// An entry whose "args" array holds the string "--soundminer".
bool has_soundminer_flag(const nlohmann::json& entry);
// Claude's Soundminer connector already runs through this program's proxy.
bool claude_shares_soundminer();

// The entries this program writes, for its executable `exe`.
nlohmann::json mcp_server_entry(const std::string& exe);
nlohmann::json soundminer_proxy_entry(const std::string& exe, const std::optional<std::string>& server);

// Pretty JSON as the settings file holds it: two spaces per level, keys in
// byte order, no line feed at the end.
std::string pretty_json(const nlohmann::json& value);

// The answer of both set-up commands, members in their fixed order.
nlohmann::ordered_json connect_status();

// Adds Orvane to the settings file; the fresh status, or the error text.
std::variant<nlohmann::ordered_json, std::string> connect_claude();

}  // namespace orvane::mcp
