/*
 * Runs a table of native call names and JSON arguments through the allowlist check and compares
 * each outcome with the expected one. Some calls are refused by name alone, others by what their
 * arguments hold. A second test walks the list of allowed names itself and checks their common
 * prefix.
 */
#include "shell/native_allowlist.h"

#include <gtest/gtest.h>

using namespace orvane::shell;
using nlohmann::json;

TEST(NativeAllowlist, AllowedAndRefusedCalls) {
  struct Case {
    std::string name;
    // Nested braces of key and value pairs build a JSON object. Calls without arguments use
    // json::object(), because empty braces would give null.
    json args;
    bool allowed;
  } cases[] = {
      {"plugin:store|get", {{"path", "orvn-save-store"}, {"key", "results"}}, true},
      {"plugin:store|set", {{"path", "orvn-save-store"}, {"key", "results"}, {"value", 1}}, true},
      {"plugin:store|delete", {{"key", "results"}}, false},
      {"plugin:store|clear", json::object(), false},
      {"plugin:dialog|open", {{"directory", true}}, true},
      {"plugin:dialog|message", {{"message", "hi"}}, true},
      {"plugin:dialog|dismiss", {{"tag", "keep-order-proposal"}}, true},
      {"plugin:window|set_title", {{"label", "main"}, {"title", "x"}}, false},
      {"plugin:shell|execute", {{"program", "/bin/sh"}}, false},
      {"plugin:fs|read_file", {{"path", "/etc/passwd"}}, false},
      {"plugin:Store|get", json::object(), false},
      {"plugin:log|log", {{"level", 3}, {"message", "x"}}, true},
      {"plugin:opener|open_url", {{"url", "https://example.org/orvan/download.php"}}, true},
      {"plugin:opener|open_url", {{"url", "HTTP://example.org"}}, true},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false},
      {"plugin:opener|open_url", {{"url", "https:///nohost"}}, false},
      {"plugin:opener|open_url", {{"url", "https://a.org/ x"}}, false},
      {"plugin:opener|open_url", json::object(), false},
      {"plugin:opener|open_path", {{"path", "/bin/sh"}}, false},
      {"plugin:event|emit", {{"event", "preference-change"}, {"payload", {{"timestamp", 1}}}}, true},
      {"plugin:event|emit", {{"event", "menu-click"}, {"payload", "open"}}, false},
      {"plugin:event|emit", {{"event", "mcp-request"}, {"payload", json::object()}}, false},
      {"plugin:event|emit", {{"event", "search-status"}, {"payload", json::object()}}, false},
      {"plugin:event|emit", {{"event", ""}}, false},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "preferences"}, {"url", "/preferences?page=colors"}}}}, true},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "preferences"}, {"url", "orvane://app/preferences"}}}}, true},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "evil"}, {"url", "https://example.org"}}}}, false},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "evil"}, {"url", "//example.org/x"}}}}, false},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "evil"}, {"url", "orvane://app.evil.org/"}}}}, false},
      {"plugin:webview|create_webview_window", {{"options", {{"label", "bad label"}, {"url", "/"}}}}, false},
      {"plugin:webview|create_webview", {{"options", {{"label", "x"}, {"url", "/"}}}}, false},
      {"plugin:window|create", {{"label", "preferences"}, {"options", {{"url", "/"}}}}, false},
      {"plugin:os|platform", json::object(), true},
      {"plugin:window|show", {{"label", "preferences"}}, true},
      {"plugin:window|set_focus", {{"label", "main"}}, true},
      {"plugin:window|get_all_windows", json::object(), true},
      {"plugin:menu|set_as_app_menu", {{"menu", {{"items", json::array()}}}}, true},
      {"plugin:menu|popup", {{"menu", {{"items", json::array()}}}}, true},
      {"open_db", json::object(), false},
  };
  for (const auto& c : cases) {
    auto refusal = check_native_call(c.name, c.args);
    // The check returns a refusal text or nothing, so an empty result means allowed. The arguments
    // are printed too, since several rows share one name.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name << " " << c.args.dump();
  }
  // The refusal text starts with the full call name, prefix included.
  EXPECT_EQ(*check_native_call("plugin:store|delete", json::object()), "plugin:store|delete not allowed");
}

TEST(NativeAllowlist, EveryAllowedNameIsAPluginCall) {
  // Searching backwards from position 0 can match only at the very start, so 0 means the name
  // begins with the prefix and anything else gives npos.
  for (auto name : allowed_native_calls()) EXPECT_EQ(name.rfind(kNativePrefix, 0), 0u) << name;
}
