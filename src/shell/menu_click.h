// Forwarding of native menu clicks to the front end: every activation becomes
// the event "menu-click" with the item's identifier as a JSON string.
#pragma once

#include <string_view>

#include "core/events.h"

namespace orvane::shell {

inline constexpr std::string_view kMenuClickEvent = "menu-click";

void forward_menu_click(const core::AppHandle& app, std::string_view id);

}  // namespace orvane::shell
