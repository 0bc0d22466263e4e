// The native services a page may call ("plugin:{group}|{command}") and the
// checks on their arguments. Everything not listed is refused, and a page may
// not emit the events that only the back end sends.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::shell {

inline constexpr std::string_view kNativePrefix = "plugin:";

std::span<const std::string_view> allowed_native_calls();
bool is_allowed_native_call(std::string_view name);

// Events the back end sends; a page's emit of one of these is refused.
bool is_backend_event(std::string_view event);

// Addresses the opener may hand to the browser: http and https only.
bool is_openable_url(std::string_view url);

// A window label a page may create: letters, digits, "-" and "_".
bool is_valid_window_label(std::string_view label);
// The page a created window may show: a path on the app's own origin, given
// as "/preferences?page=x" or as the full address; none for anything else.
std::optional<std::string> app_page_path(std::string_view url);

// None when the call may go ahead, else the refusal text.
std::optional<std::string> check_native_call(std::string_view name, const nlohmann::json& args);

}  // namespace orvane::shell
