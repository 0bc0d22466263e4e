/*
 * Turns an accelerator text into a GDK key value and modifier bits. The text is split at its plus
 * signs; the last part must name a key and each part before it a modifier, and one unknown part
 * rejects the whole text. Letter case does not matter.
 */
#include "shell/accelerator.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace orvane::shell {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  // Taking the character as unsigned matters: std::tolower is undefined for negative values, which
  // bytes above 0x7f could be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::vector<std::string> split_plus(std::string_view text) {
  // "CmdOrCtrl++" names the plus key: a trailing empty part after "+" is "+".
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A plus separates only when something stands before it. In "CmdOrCtrl++" the first plus ends
    // the modifier and the second becomes the key; "Ctrl+" leaves an empty last part, which key_of
    // rejects.
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

struct Named {
  const char* name;
  unsigned keyval;
};
constexpr Named kNamedKeys[] = {
    {"esc", GDK_KEY_Escape},       {"escape", GDK_KEY_Escape},     {"backspace", GDK_KEY_BackSpace},
    {"delete", GDK_KEY_Delete},    {"del", GDK_KEY_Delete},        {"enter", GDK_KEY_Return},
    {"return", GDK_KEY_Return},    {"tab", GDK_KEY_Tab},           {"space", GDK_KEY_space},
    {"up", GDK_KEY_Up},            {"down", GDK_KEY_Down},         {"left", GDK_KEY_Left},
    {"right", GDK_KEY_Right},      {"arrowup", GDK_KEY_Up},        {"arrowdown", GDK_KEY_Down},
    {"arrowleft", GDK_KEY_Left},   {"arrowright", GDK_KEY_Right},  {"home", GDK_KEY_Home},
    {"end", GDK_KEY_End},          {"pageup", GDK_KEY_Page_Up},    {"pagedown", GDK_KEY_Page_Down},
    {"insert", GDK_KEY_Insert},    {"plus", GDK_KEY_plus},         {"minus", GDK_KEY_minus},
};

std::optional<unsigned> key_of(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::string l = lower(token);
  for (const auto& n : kNamedKeys)
    if (l == n.name) return n.keyval;
  // "f5" becomes GDK_KEY_F1 + 4 and "f25" is refused. A lone "f" is too short for this branch and
  // is read as the letter.
  if (l.size() >= 2 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit)) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<unsigned>(n - 1);
    return std::nullopt;
  }
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // Accepts printable ASCII without the space, which has to be written by name.
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    // Lower-cased so that "O" and "o" give the same key value; Shift counts only when named as a
    // modifier.
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
  }
  return std::nullopt;
}
}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parts = split_plus(text);
  Accelerator acc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" || m == "cmd" ||
        m == "command")
      acc.modifiers |= GDK_CONTROL_MASK;
    else if (m == "shift")
      acc.modifiers |= GDK_SHIFT_MASK;
    else if (m == "alt" || m == "option")
      acc.modifiers |= GDK_MOD1_MASK;
    else if (m == "super" || m == "meta")
      acc.modifiers |= GDK_SUPER_MASK;
    else
      return std::nullopt;
  }
  auto key = key_of(parts.back());
  if (!key) return std::nullopt;
  acc.keyval = *key;
  bool function_key = acc.keyval >= GDK_KEY_F1 && acc.keyval <= GDK_KEY_F24;
  // Shift alone leaves a key plain: "Shift+A" is plain, "Ctrl+A" and "Shift+F3" are not.
  acc.plain = !function_key && (acc.modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0;
  return acc;
}

}  // namespace orvane::shell
