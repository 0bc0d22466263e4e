/*
 * Decides from a call's name and JSON arguments alone whether it may go ahead, keeping no state
 * between calls. check_native_call first looks the name up in a fixed table, then applies the
 * argument check that belongs to the command, built from the smaller tests for addresses, labels
 * and event names. A missing or wrongly typed text argument is read as empty text, which those
 * tests refuse.
 */
#include "shell/native_allowlist.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::shell {

namespace {
// Keep the size equal to the number of entries: too many entries do not compile, while too large a
// size leaves empty names that would match an empty call name.
constexpr std::array<std::string_view, 30> kAllowed{
    "plugin:app|name",          "plugin:app|version",
    "plugin:dialog|dismiss",
    "plugin:dialog|message",    "plugin:dialog|open",       "plugin:dialog|save",
    "plugin:event|emit",        "plugin:event|listen",      "plugin:event|unlisten",
    "plugin:log|log",
    "plugin:menu|popup",        "plugin:menu|set_as_app_menu",
    "plugin:opener|open_url",
    "plugin:os|info",           "plugin:os|platform",
    "plugin:path|basename",     "plugin:path|dirname",      "plugin:path|join",
    "plugin:path|resolve_directory",
    "plugin:store|get",         "plugin:store|load",        "plugin:store|set",
    "plugin:webview|create_webview_window",
    "plugin:window|close",      "plugin:window|get_all_windows",
    "plugin:window|hide",       "plugin:window|is_focused", "plugin:window|is_visible",
    "plugin:window|set_focus",  "plugin:window|show",
};

constexpr std::array<std::string_view, 9> kBackendEvents{
    "menu-click",      "mcp-request",   "mcp-connections",         "search-status",
    "search-sub-status", "search-reason", "orvan-transfer-progress", "orvan-move-progress",
    "search-left-out"};

// The unsigned char parameter matters: tolower is undefined for negative values, which bytes above
// 0x7f can be as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::span<const std::string_view> allowed_native_calls() { return kAllowed; }

bool is_allowed_native_call(std::string_view name) {
  auto all = allowed_native_calls();
  return std::find(all.begin(), all.end(), name) != all.end();
}

bool is_backend_event(std::string_view event) {
  return std::find(kBackendEvents.begin(), kBackendEvents.end(), event) != kBackendEvents.end();
}

bool is_openable_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  std::string l = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::size_t host;
  if (l.rfind("https://", 0) == 0)
    host = 8;
  else if (l.rfind("http://", 0) == 0)
    host = 7;
  else
    return false;
  return url.size() > host && url[host] != '/';
}

bool is_valid_window_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

std::optional<std::string> app_page_path(std::string_view url) {
  constexpr std::string_view origin = "orvane://app";
  if (url.substr(0, origin.size()) == origin) {
    url.remove_prefix(origin.size());
    if (url.empty()) return std::string("/");
  }
  // Browsers read "//x" as an address on host x, and treat a backslash like a slash, so a second
  // one of either is refused.
  if (url.empty() || url[0] != '/' || (url.size() > 1 && (url[1] == '/' || url[1] == '\\'))) return std::nullopt;
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }))
    return std::nullopt;
  return std::string(url);
}

std::optional<std::string> check_native_call(std::string_view name, const nlohmann::json& args) {
  if (!is_allowed_native_call(name)) return fmt::format("{} not allowed", name);
  if (name == "plugin:opener|open_url") {
    std::string url = text_arg(args, "url");
    if (!is_openable_url(url)) return fmt::format("Only http and https addresses can be opened, not {}", url);
  } else if (name == "plugin:event|emit") {
    std::string event = text_arg(args, "event");
    if (event.empty()) return std::string("An event needs a name");
    if (is_backend_event(event)) return fmt::format("Event {} is sent only by the back end", event);
  } else if (name == "plugin:webview|create_webview_window") {
    // The conditional makes a temporary that the reference keeps alive. Without options it is null
    // JSON, so the label reads as empty and the call is refused.
    const auto& opts = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json();
    std::string label = text_arg(opts, "label");
    if (!is_valid_window_label(label)) return fmt::format("Invalid window label {}", label);
    std::string url = text_arg(opts, "url");
    if (!app_page_path(url)) return fmt::format("A window can show only the app's own pages, not {}", url);
  } else if (name.rfind("plugin:window|", 0) == 0 && name != "plugin:window|get_all_windows") {
    std::string label = text_arg(args, "label");
    if (!is_valid_window_label(label)) return fmt::format("Invalid window label {}", label);
  }
  return std::nullopt;
}

}  // namespace orvane::shell
