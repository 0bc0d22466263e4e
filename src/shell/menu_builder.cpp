// Native menus from the page's description. Items with an id report their
// activation as a menu click; the standard items (editing, window, quit,
// about) are carried out here.
#include <fmt/format.h>

#include "core/log.h"
#include "shell/accelerator.h"
#include "shell/main_thread.h"
#include "shell/modal_dialogs.h"
#include "shell/shell_core.h"

namespace orvane::shell {

using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "orvan_lib::menu";

// Shared by reference through the whole recursive build, so nested submenus use the same shell,
// window and accelerator group. It lives only on the stack of the build function, so signal
// handlers must not keep it; ItemData copies what they need.
struct Context {
  ShellCore& shell;
  ShellWindow& window;
  GtkAccelGroup* accel;  // null for context menus
};

// Belongs to the signal connection of one menu item. It holds the window's serial, not a pointer,
// so that a click handled after the window has closed finds no window instead of a dangling one.
// The shell pointer is raw: the shell has to outlive the items and the jobs they post.
struct ItemData {
  ShellCore* shell;
  std::uint64_t window;
  std::string id;  // a page item's id, or the standard item's name
  bool standard;
};

// GLib calls this when it drops the handler, at the latest with the widget, so no other code may
// delete the data.
void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Names are compared exactly, and a name without a branch does nothing. Editing commands go to the
// web view, so they act on the page and not on a GTK widget.
void run_standard(ShellCore& shell, ShellWindow& w, const std::string& item) {
  GtkWindow* gw = GTK_WINDOW(w.window);
  auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(w.view, command); };
  if (item == "Undo") edit(WEBKIT_EDITING_COMMAND_UNDO);
  else if (item == "Redo") edit(WEBKIT_EDITING_COMMAND_REDO);
  else if (item == "Cut") edit(WEBKIT_EDITING_COMMAND_CUT);
  else if (item == "Copy") edit(WEBKIT_EDITING_COMMAND_COPY);
  else if (item == "Paste") edit(WEBKIT_EDITING_COMMAND_PASTE);
  else if (item == "SelectAll") edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
  else if (item == "Minimize") gtk_window_iconify(gw);
  else if (item == "Maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
  } else if (item == "Fullscreen") {
    // The GDK window is null until the widget is realized; the window then counts as not
    // fullscreen and is asked to enter it.
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(gw);
    else gtk_window_fullscreen(gw);
  } else if (item == "CloseWindow") shell.close_window(w.label);
  else if (item == "Quit") shell.quit();
  else if (item == "About") {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Orvane");
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), core::AppHandle::version().c_str());
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), "Soundminer Database Cleanup Tool");
    // The application's own icon, as the window carries it.
    if (GdkPixbuf* icon = gtk_window_get_icon(gw)) gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), icon);
    else gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), "orvane");
    gtk_window_set_transient_for(GTK_WINDOW(about), gw);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    // Blocks in a nested loop until the box is answered, or returns at once while quitting. The
    // dialog is not destroyed by it, so the next line does that in either case.
    run_modal(GTK_DIALOG(about), GTK_RESPONSE_CLOSE);
    gtk_widget_destroy(about);
  }
}

// Copies the fields out first, because the item and its ItemData may already be freed when the
// posted job runs.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  ShellCore* shell = item->shell;
  std::uint64_t serial = item->window;
  std::string id = item->id;
  bool standard = item->standard;
  // Run after the menu has closed: an action may rebuild or destroy this menu.
  post_to_main([shell, serial, id, standard] {
    if (!standard) {
      shell->menu_clicked(id);
      return;
    }
    // Looked up only when the job runs: if the window has closed since the click, the action is
    // dropped.
    if (ShellWindow* w = shell->find(serial)) run_standard(*shell, *w, id);
  });
}

void connect_item(Context& c, GtkWidget* widget, std::string id, bool standard) {
  auto* data = new ItemData{&c.shell, c.window.serial, std::move(id), standard};
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), data, free_item,
                        static_cast<GConnectFlags>(0));
}

// With an accelerator group, a key combination is registered so that pressing it fires "activate".
// Without a group, as in a context menu, the shortcut is only drawn beside the label. Text that
// does not parse is logged and the item stays usable without a shortcut.
void set_accelerator(Context& c, GtkWidget* widget, const std::string& text) {
  if (text.empty()) return;
  auto acc = parse_accelerator(text);
  if (!acc) {
    core::log::warn(kTarget, "Menu accelerator \"{}\" is not a key; left out", text);
    return;
  }
  auto modifiers = static_cast<GdkModifierType>(acc->modifiers);
  if (!acc->plain && c.accel) {
    gtk_widget_add_accelerator(widget, "activate", c.accel, acc->keyval, modifiers, GTK_ACCEL_VISIBLE);
    return;
  }
  // A plain key only shows in the menu; the page handles the key itself.
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), acc->keyval, modifiers);
}

struct Standard {
  const char* name;
  const char* label;
  const char* accelerator;
};
// Each name must match a branch of run_standard, since the item carries it as its id. The label is
// the default that a "text" string in the description replaces, and an empty accelerator means
// none.
constexpr Standard kStandard[] = {
    {"Undo", "Undo", "Ctrl+Z"},          {"Redo", "Redo", "Ctrl+Shift+Z"},  {"Cut", "Cut", "Ctrl+X"},
    {"Copy", "Copy", "Ctrl+C"},          {"Paste", "Paste", "Ctrl+V"},      {"SelectAll", "Select All", "Ctrl+A"},
    {"Minimize", "Minimize", ""},        {"Maximize", "Maximize", ""},      {"Fullscreen", "Fullscreen", "F11"},
    {"CloseWindow", "Close Window", ""}, {"Quit", "Quit", "Ctrl+Q"},       {"About", "About Orvane", ""},
};

// Declared ahead because make_item and append_items call each other for submenus.
void append_items(Context& c, GtkWidget* menu, const json& items);

// Gives a new widget for the caller to add to a menu, or null for a standard name not in the
// table. A missing "kind" means an ordinary item.
GtkWidget* make_item(Context& c, const json& d) {
  std::string kind = d.value("kind", "item");
  if (kind == "separator") return gtk_separator_menu_item_new();
  if (kind == "standard") {
    std::string name = d.value("item", "");
    if (name == "Separator") return gtk_separator_menu_item_new();
    for (const auto& s : kStandard) {
      if (name != s.name) continue;
      std::string label = d.contains("text") && d["text"].is_string() ? d["text"].get<std::string>() : s.label;
      GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
      connect_item(c, item, name, true);
      set_accelerator(c, item, s.accelerator);
      return item;
    }
    return nullptr;  // macOS-only entries (Services, Hide, ...) have no counterpart here
  }
  std::string text = d.value("text", "");
  bool enabled = d.value("enabled", true);
  if (kind == "submenu") {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    GtkWidget* sub = gtk_menu_new();
    if (c.accel) gtk_menu_set_accel_group(GTK_MENU(sub), c.accel);
    append_items(c, sub, d.value("items", json::array()));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_widget_set_sensitive(item, enabled);
    return item;
  }
  GtkWidget* item = kind == "check" ? gtk_check_menu_item_new_with_label(text.c_str())
                                    : gtk_menu_item_new_with_label(text.c_str());
  // Must stay ahead of connect_item: setting a check item active emits "activate", so with the
  // handler already connected, building the menu would report a click nobody made.
  if (kind == "check") gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), d.value("checked", false));
  std::string id = d.contains("id") && d["id"].is_string() ? d["id"].get<std::string>() : "";
  // An item without an id is shown but reports nothing when chosen.
  if (!id.empty()) connect_item(c, item, id, false);
  if (d.contains("accelerator") && d["accelerator"].is_string()) set_accelerator(c, item, d["accelerator"]);
  gtk_widget_set_sensitive(item, enabled);
  return item;
}

// Entries that are not objects, or for which make_item gives null, are skipped, so the rest of the
// menu still appears.
void append_items(Context& c, GtkWidget* menu, const json& items) {
  if (!items.is_array()) return;
  for (const auto& d : items) {
    if (!d.is_object()) continue;
    if (GtkWidget* item = make_item(c, d)) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}
}  // namespace

// Only builds the bar and fills `accel`. The caller has to add the group to the window, pack the
// bar and show it.
GtkWidget* build_menu_bar(ShellCore& shell, ShellWindow& window, const json& description, GtkAccelGroup* accel) {
  Context c{shell, window, accel};
  GtkWidget* bar = gtk_menu_bar_new();
  append_items(c, bar, description.value("items", json::array()));
  return bar;
}

// The null group keeps shortcuts in a context menu to display only, so opening one registers no
// keys.
GtkWidget* build_popup_menu(ShellCore& shell, ShellWindow& window, const json& description) {
  Context c{shell, window, nullptr};
  GtkWidget* menu = gtk_menu_new();
  append_items(c, menu, description.value("items", json::array()));
  return menu;
}

}  // namespace orvane::shell
