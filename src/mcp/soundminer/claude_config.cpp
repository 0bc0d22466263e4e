/*
 * Reads, reports on and edits Claude Desktop's JSON settings. connect_claude first checks the
 * folder, the running application, its own executable and the present file, then changes the
 * parsed object in memory, saves the old text as a backup and replaces the file. Settings outside
 * "mcpServers" are carried over as parsed. connect_status reads the file afresh, so it also serves
 * as the answer after a successful change.
 */
#include "mcp/soundminer/claude_config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>

#include "core/json_read.h"
#include "core/log.h"
#include "mcp/server/mcp_flags.h"
#include "mcp/soundminer/atomic_file.h"
#include "mcp/soundminer/soundminer_server.h"
#include "platform/folders.h"
#include "platform/process_table.h"

namespace orvane::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "orvan_lib::mcp::connect";
constexpr const char* kOurEntry = "orvane";
// Claude Desktop's settings are a few kilobytes; anything near this is not
// a settings file, and reading it would only cost time and memory.
constexpr std::uintmax_t kMaxSettingsBytes = 4u << 20;
constexpr const char* kByHand = "Add Orvane by hand with the snippet below.";

// Null when the member is missing or is not an object, so callers need a single test. The pointer
// goes into `settings`, which must outlive it.
const json* servers_of(const json& settings) {
  auto it = settings.find("mcpServers");
  return it != settings.end() && it->is_object() ? &*it : nullptr;
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// An array, number or string is valid JSON too, but is refused here because the callers look
// members up by name.
std::optional<json> parse_object(std::string_view text) {
  json v = core::read_json_or_discarded(text);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<fs::path> claude_config_path() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored and the home folder is used instead.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = platform::home_dir()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / "Claude" / "claude_desktop_config.json";
}

json read_json_object_file(const fs::path& path) {
  std::string text;
  // Every kind of read problem ends up as an empty object, which is enough for reporting.
  // connect_claude reads the file itself, because before writing it must tell a file it cannot use
  // from an empty one.
  if (read_whole_file(path, text, kMaxSettingsBytes)) return json::object();
  return parse_object(text).value_or(json::object());
}

// Lower-cases one code point at a time and searches the result, so a key such as "My SoundMiner"
// matches.
bool is_soundminer_server_name(std::string_view key) {
  std::string lower;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(key.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(key.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // Not UTF-8: that byte as it is.
      lower.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    // Four bytes hold the longest UTF-8 sequence.
    utf8proc_uint8_t out[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), out);
    lower.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return lower.find("soundminer") != std::string::npos;
}

bool has_soundminer_flag(const json& entry) {
  if (!entry.is_object()) return false;
  auto args = entry.find("args");
  if (args == entry.end() || !args->is_array()) return false;
  // The whole string must match: "--soundminer=x" does not count.
  for (const auto& a : *args)
    if (a.is_string() && a.get_ref<const std::string&>() == "--soundminer") return true;
  return false;
}

bool claude_shares_soundminer() {
  auto path = claude_config_path();
  if (!path) return false;
  json settings = read_json_object_file(*path);
  const json* servers = servers_of(settings);
  if (!servers) return false;
  // Name and flag must be found on the same entry.
  for (const auto& [key, entry] : servers->items())
    if (is_soundminer_server_name(key) && has_soundminer_flag(entry)) return true;
  return false;
}

json mcp_server_entry(const std::string& exe) { return json{{"command", exe}, {"args", json::array({"--mcp"})}}; }

json soundminer_proxy_entry(const std::string& exe, const std::optional<std::string>& server) {
  // The server's path follows the flag as args[1], which is where connect_claude looks for it on a
  // later run.
  json args = json::array({"--soundminer"});
  // Without a known server the proxy finds it itself when it starts.
  if (server && !server->empty()) args.push_back(*server);
  return json{{"command", exe}, {"args", std::move(args)}};
}

// Bytes that are not UTF-8 become the replacement character; the default handler would throw on
// them.
std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

nlohmann::ordered_json connect_status() {
  auto path = claude_config_path();
  json settings = path ? read_json_object_file(*path) : json::object();
  bool installed = false;
  // Judged by the settings folder alone; the file in it need not exist yet.
  if (path && path->has_parent_path()) {
    struct stat st {};
    installed = ::stat(path->parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool connected = false;
  bool soundminer = false;
  // A Soundminer entry counts here with or without the proxy flag, while "soundminer_shared" below
  // asks for the flag as well.
  if (const json* servers = servers_of(settings)) {
    connected = servers->contains(kOurEntry);
    for (const auto& [key, entry] : servers->items())
      if (is_soundminer_server_name(key)) soundminer = true;
  }
  std::string snippet;
  if (auto exe = platform::current_executable_path())
    snippet = pretty_json(json{{"mcpServers", json{{kOurEntry, mcp_server_entry(*exe)}}}});
  nlohmann::ordered_json status;
  status["claude_installed"] = installed;
  status["claude_connected"] = connected;
  status["soundminer"] = soundminer;
  status["soundminer_shared"] = claude_shares_soundminer();
  status["snippet"] = snippet;
  status["connections"] = MCP_CONNECTIONS.load();
  return status;
}

std::variant<nlohmann::ordered_json, std::string> connect_claude() {
  auto path = claude_config_path();
  if (!path || !path->has_parent_path() || path->parent_path().empty())
    return std::string("Couldn't find Claude Desktop's settings folder");
  {
    struct stat st {};
    if (::stat(path->parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::string("Claude Desktop doesn't seem to be installed: open it once, then try again.");
  }
  if (claude_desktop_running())
    return std::string(
        "Quit Claude Desktop first (Claude › Quit), then click Connect again. While it's open, Claude Desktop "
        "saves over its settings file and would undo this.");
  auto exe = platform::current_executable_path();
  if (!exe || exe->empty())
    return std::string("Couldn't find Orvane's own program file, so Claude Desktop's settings were left alone.");

  // A settings file kept elsewhere through a link is changed where it lives.
  fs::path file = *path;
  std::error_code ec;
  // Renaming a new file over the link would turn the link into a plain file, so the write goes to
  // the path it resolves to.
  if (fs::is_symlink(file, ec)) {
    fs::path target = fs::canonical(file, ec);
    if (!ec) file = target;
  }

  json settings = json::object();
  std::optional<std::string> old_text;
  std::optional<mode_t> old_mode;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // A file the user made read-only stays as it is: replacing it by a
    // rename would go round its mode.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
      return std::string(
          "Claude Desktop's settings file is read-only, so it was left alone. Make it writable and click Connect "
          "again, or add Orvane by hand with the snippet below.");
    std::string text;
    if (auto problem = read_whole_file(file, text, kMaxSettingsBytes)) {
      switch (problem->kind) {
        case ReadProblem::Kind::NotRegular:
          return fmt::format("Claude Desktop's settings file isn't an ordinary file, so it was left alone. {}", kByHand);
        case ReadProblem::Kind::TooLarge:
          return fmt::format("Claude Desktop's settings file is {:.1f} MB, far larger than a settings file, so it was "
                             "left alone. {}",
                             static_cast<double>(problem->size) / (1024.0 * 1024.0), kByHand);
        case ReadProblem::Kind::System: return problem->text;
      }
    }
    // An empty or blank file is taken as an empty object, but its text still goes into `old_text`
    // and so into the backup.
    if (!is_blank(text)) {
      auto parsed = parse_object(text);
      if (!parsed)
        return std::string(
            "Claude Desktop's settings file isn't valid JSON, so it was left alone. Add Orvane by hand with the "
            "snippet below.");
      settings = std::move(*parsed);
    }
    old_text = std::move(text);
    // Keeps the permission bits without the file type: 0100600 becomes 0600. The new file and the
    // backup both get them, so private settings stay private.
    old_mode = st.st_mode & 07777;
  }

  // operator[] creates a missing member as null; the next line turns null, or any other value that
  // is not an object, into an empty object.
  json& servers = settings["mcpServers"];
  if (!servers.is_object()) servers = json::object();
  servers[kOurEntry] = mcp_server_entry(*exe);

  std::optional<std::string> soundminer_key;
  // Takes the first match in key order. Just the key is copied, and the entry is replaced after
  // the loop.
  for (const auto& [key, entry] : servers.items()) {
    if (is_soundminer_server_name(key)) {
      soundminer_key = key;
      break;
    }
  }
  if (soundminer_key) {
    const json& entry = servers[*soundminer_key];
    std::optional<std::string> server;
    // An entry with the flag already runs the proxy, so its command is not the real server; that
    // is args[1]. For example, command "/opt/sm" becomes this program with args ["--soundminer",
    // "/opt/sm"], and a second run takes "/opt/sm" back out of args[1]. Using the command there
    // would make the proxy its own server.
    if (has_soundminer_flag(entry)) {
      const json& args = entry["args"];
      if (args.size() >= 2 && args[1].is_string()) server = args[1].get<std::string>();
    } else if (entry.is_object() && entry.contains("command") && entry["command"].is_string()) {
      server = entry["command"].get<std::string>();
    }
    // The entry names no server, so the one found on this machine is used; if there is none
    // either, the proxy entry is written without a path.
    if (!server || server->empty()) server = soundminer_server_path();
    servers[*soundminer_key] = soundminer_proxy_entry(*exe, server);
  } else if (auto server = soundminer_server_path()) {
    // With no Soundminer entry yet, one is added only if a server is found.
    servers["soundminer"] = soundminer_proxy_entry(*exe, server);
  }

  const std::string text = pretty_json(settings);
  // Unchanged text is not written again. Connecting twice therefore leaves the earlier backup
  // alone, which still holds the settings from before the change.
  if (!old_text || *old_text != text) {
    if (old_text) {
      fs::path backup = file;
      // Only the last extension is replaced, so "claude_desktop_config.json" gives
      // "claude_desktop_config.json.bak". The backup is written first, and if that fails the
      // settings file is not touched.
      backup.replace_extension(".json.bak");
      if (auto err = write_file_atomically(backup, *old_text, old_mode)) return *err;
    }
    if (auto err = write_file_atomically(file, text, old_mode)) return *err;
    core::log::info(kTarget, "MCP: added Orvane to {}", path->string());
  }
  return connect_status();
}

}  // namespace orvane::mcp
