// Reads the front end's accelerator texts ("CmdOrCtrl+Shift+O", "Esc", "F1")
// into a GDK key and modifier mask. A plain key (no Ctrl, Alt or Super, and
// not a function key) is only shown in the menu: the page handles it, so
// typing into a text field never fires a menu action.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::shell {

struct Accelerator {
  unsigned keyval = 0;     // GDK key value
  unsigned modifiers = 0;  // GdkModifierType bits
  bool plain = false;      // left to the page, not bound natively
};

// None for an empty, unknown or malformed text (mouse gestures included).
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace orvane::shell
