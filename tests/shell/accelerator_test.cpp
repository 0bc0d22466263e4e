/*
 * Checks how shortcut texts turn into a GDK key value, a modifier mask and a plain flag, and which
 * texts give no result. In the table CmdOrCtrl comes out as the Control mask, modifiers may come
 * in either order, and a letter keeps its lowercase key value even beside Shift.
 */
#include "shell/accelerator.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

using orvane::shell::parse_accelerator;

TEST(Accelerator, ParsesTheShortcutTable) {
  struct Case {
    std::string text;
    unsigned key;
    unsigned mods;
    // True for Shift+T, yet false for F1, which has no modifier at all.
    bool plain;
  } cases[] = {
      {"CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK, false},
      {"CmdOrCtrl+Shift+O", GDK_KEY_o, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
      {"Shift+CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
      {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK, false},
      {"CmdOrCtrl+1", GDK_KEY_1, GDK_CONTROL_MASK, false},
      {"CmdOrCtrl+Backspace", GDK_KEY_BackSpace, GDK_CONTROL_MASK, false},
      {"CmdOrCtrl++", GDK_KEY_plus, GDK_CONTROL_MASK, false},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK, false},
      {"F1", GDK_KEY_F1, 0, false},
      {"Esc", GDK_KEY_Escape, 0, true},
      {"C", GDK_KEY_c, 0, true},
      {"Backspace", GDK_KEY_BackSpace, 0, true},
      {"Shift+T", GDK_KEY_t, GDK_SHIFT_MASK, true},
      {"super+k", GDK_KEY_k, GDK_SUPER_MASK, false},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->keyval, c.key) << c.text;
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->plain, c.plain) << c.text;
  }
}

// A trailing plus names no key, whereas CmdOrCtrl++ above names the plus key.
TEST(Accelerator, RefusesWhatIsNoKey) {
  for (const char* text : {"", "Click", "Alt+Click", "CmdOrCtrl+Drag", "Hyper+K", "CmdOrCtrl+", "F25", "F0",
                           "Ctrl+Shift"})
    EXPECT_FALSE(parse_accelerator(text)) << text;
}
