// The native services behind the pages' "plugin:{group}|{command}" calls.
// Only the calls of the allowlist reach this file.
#include <fmt/format.h>
#include <sys/utsname.h>

#include <clocale>

#include "core/log.h"
#include "platform/folders.h"
#include "platform/open.h"
#include "shell/modal_dialogs.h"
#include "shell/shell_commands.h"
#include "shell/native_allowlist.h"
#include "shell/shell_core.h"

namespace orvane::shell {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// For arguments a command cannot do without: an absent, null or non-text value throws an error
// naming the key. Empty text is accepted.
std::string text(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw core::CommandError(fmt::format("missing text argument `{}`", key));
  return args[key].get<std::string>();
}

// The lenient counterpart of text(): an absent, null or unconvertible value gives the fallback, so
// a width of "wide" becomes the default 800. Numbers convert among themselves, so 640.7 read as an
// int is 640.
template <class T>
T opt(const json& obj, const char* key, T fallback) {
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return fallback;
  try {
    return obj[key].get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

// Throws for an unknown label, so callers need no null check.
ShellWindow& window_of(ShellCore& shell, const json& args) {
  std::string label = text(args, "label");
  ShellWindow* w = shell.find(label);
  if (!w) throw core::CommandError(fmt::format("window not found: {}", label));
  return *w;
}

// Numbers outside 1 to 4, zero and negatives included, count as errors.
core::log::Level log_level(int level) {
  switch (level) {
    case 1: return core::log::Level::Trace;
    case 2: return core::log::Level::Debug;
    case 3: return core::log::Level::Info;
    case 4: return core::log::Level::Warn;
    default: return core::log::Level::Error;
  }
}

// Compares in lower case only, so the caller lowercases the name first. A folder the platform
// cannot tell becomes an error here and not an empty path.
json resolve_directory(const std::string& name) {
  auto need = [&](std::optional<fs::path> p) {
    if (!p) throw core::CommandError(fmt::format("The {} folder is not known", name));
    return json(path_text(*p));
  };
  if (name == "home") return need(platform::home_dir());
  if (name == "desktop") return need(platform::user_desktop_dir());
  if (name == "appdata") return json(path_text(platform::app_data_dir()));
  if (name == "applog") return json(path_text(platform::log_dir()));
  if (name == "cache") {
    auto c = platform::user_cache_dir();
    return need(c ? std::optional<fs::path>(*c / "Orvane") : std::nullopt);
  }
  if (name == "temp") return json(path_text(fs::temp_directory_path()));
  if (name == "document" || name == "download") {
    const char* dir = g_get_user_special_dir(name == "document" ? G_USER_DIRECTORY_DOCUMENTS
                                                                : G_USER_DIRECTORY_DOWNLOAD);
    // GLib gives null when no such folder is configured. The English folder name under the home
    // folder is used then, and only an unknown home folder is an error.
    if (dir) return json(std::string(dir));
    auto home = platform::home_dir();
    return need(home ? std::optional<fs::path>(*home / (name == "document" ? "Documents" : "Downloads"))
                     : std::nullopt);
  }
  throw core::CommandError(fmt::format("Unknown folder {}", name));
}

json os_info() {
  utsname u{};
  uname(&u);
  const char* const* languages = g_get_language_names();
  json locale = nullptr;
  // GLib lists the user's locales by preference and ends with "C", so "C" in first place means no
  // language is set and the locale stays null.
  if (languages && languages[0] && std::string_view(languages[0]) != "C") {
    std::string l = languages[0];
    // Drops the encoding and turns the rest into a web language tag: "de_DE.UTF-8" becomes
    // "de_DE", then "de-DE".
    if (auto dot = l.find('.'); dot != std::string::npos) l = l.substr(0, dot);
    std::replace(l.begin(), l.end(), '_', '-');
    locale = l;
  }
  return json{{"platform", "linux"},
              {"family", "unix"},
              {"arch", std::string(u.machine)},
              {"version", std::string(u.release)},
              {"locale", locale}};
}

// Reads each setting through opt, so a wrongly typed one falls back to its default and does not
// stop the window from opening.
WindowOptions window_options(const json& o) {
  WindowOptions w;
  // An address that app_page_path refuses turns into "/" here, not into an error.
  w.url = app_page_path(opt<std::string>(o, "url", "/")).value_or("/");
  w.title = opt<std::string>(o, "title", "Orvane");
  // Out-of-range sizes are pulled to the nearest limit: a width of 50 becomes 200, and 20000
  // becomes 10000.
  w.width = std::clamp(opt<int>(o, "width", 800), 200, 10000);
  w.height = std::clamp(opt<int>(o, "height", 600), 150, 10000);
  w.visible = opt<bool>(o, "visible", true);
  w.focus = opt<bool>(o, "focus", true);
  w.decorations = opt<bool>(o, "decorations", true);
  w.devtools = opt<bool>(o, "devtools", true);
  w.drag_drop = opt<bool>(o, "dragDropEnabled", true);
  return w;
}

// The window list has to be answered before window_of, which throws without a label. The two
// queries return a boolean, the actions null.
json window_call(ShellCore& shell, const std::string& command, const json& args) {
  if (command == "get_all_windows") return shell.labels();
  ShellWindow& w = window_of(shell, args);
  GtkWindow* gw = GTK_WINDOW(w.window);
  if (command == "show") {
    gtk_widget_show(w.window);
  } else if (command == "hide") {
    gtk_widget_hide(w.window);
  } else if (command == "set_focus") {
    gtk_window_present(gw);
  } else if (command == "close") {
    // Nothing after this touches `w`, which matters if closing frees the window.
    shell.close_window(w.label);
  } else if (command == "is_visible") {
    return static_cast<bool>(gtk_widget_get_visible(w.window));
  } else if (command == "is_focused") {
    return gtk_widget_get_visible(w.window) && gtk_window_is_active(gw);
  } else {
    throw core::CommandError(fmt::format("window command {} is not supported", command));
  }
  return nullptr;
}

// Store failures are logged and thrown again as CommandError, the type the other services here use
// for their failures.
json store_call(ShellCore& shell, const std::string& command, const json& args) {
  try {
    // Without a path: the front end's own store, "orvn-save-store".
    auto store = shell.stores().open(opt<std::string>(args, "path", kSettingsStoreName));
    // Handled before the key is read, since loading takes no key. It returns the store's path, not
    // its contents.
    if (command == "load") return path_text(store->path());
    std::string key = text(args, "key");
    if (command == "get") {
      // A key that is not in the store reads as null, which the page cannot tell from a stored
      // null.
      auto v = store->get(key);
      return v ? *v : json(nullptr);
    }
    if (command == "set") {
      // Setting a key without a value stores null under it.
      store->set(key, args.contains("value") ? args["value"] : json(nullptr));
      return nullptr;
    }
  } catch (const StoreError& e) {
    core::log::error("orvan_lib::shell", "Settings store: {}", e.what());
    throw core::CommandError(e.what());
  }
  throw core::CommandError(fmt::format("store command {} is not supported", command));
}

json menu_call(ShellCore& shell, ShellWindow& caller, const std::string& command, const json& args) {
  // Without a "menu" argument the description is an empty object, which builds an empty menu.
  json description = args.contains("menu") ? args["menu"] : json::object();
  if (command == "set_as_app_menu") {
    GtkAccelGroup* accel = gtk_accel_group_new();
    // Built before the old bar is destroyed, so a description that throws leaves the present menu
    // in place.
    GtkWidget* bar = build_menu_bar(shell, caller, description, accel);
    if (caller.menubar) gtk_widget_destroy(caller.menubar);
    // The old group is taken off the window and its reference released before the new one is
    // stored; left attached, it would stay beside the new group.
    if (caller.accel) {
      gtk_window_remove_accel_group(GTK_WINDOW(caller.window), caller.accel);
      g_object_unref(caller.accel);
    }
    caller.accel = accel;
    gtk_window_add_accel_group(GTK_WINDOW(caller.window), accel);
    caller.menubar = bar;
    gtk_box_pack_start(GTK_BOX(caller.box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    return nullptr;
  }
  if (command == "popup") {
    GtkWidget* menu = build_popup_menu(shell, caller, description);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(caller.view), nullptr);
    // GTK emits "deactivate" before the chosen item's "activate", so destroying the menu right
    // here would lose the click. The idle callback runs on a later turn of the loop, when
    // on_activate has already copied what its job needs.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       // Destroy after the activated item has run.
                       g_idle_add(+[](gpointer w) -> gboolean {
                         gtk_widget_destroy(GTK_WIDGET(w));
                         return G_SOURCE_REMOVE;
                       }, m);
                     }),
                     nullptr);
    gtk_widget_show_all(menu);
    // The call arrives from a script message, not from a GTK event handler:
    // there is no current event, so the menu is placed at the position the
    // page sends (view coordinates), or else where the pointer is now.
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(caller.view));
    // A one-pixel anchor in view coordinates; the menu's top left corner is placed on it. It stays
    // at 0,0 when the page sends no usable position and no pointer is found.
    GdkRectangle at{0, 0, 1, 1};
    const json where = args.contains("at") ? args["at"] : json();
    if (where.is_object() && where.contains("x") && where.contains("y") && where["x"].is_number() &&
        where["y"].is_number()) {
      // Fractions are cut off, so 120.8 becomes 120.
      at.x = static_cast<int>(where["x"].get<double>());
      at.y = static_cast<int>(where["y"].get<double>());
    } else if (target) {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
      if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_window_get_device_position(target, pointer, &at.x, &at.y, nullptr);
    }
    // The menu has not popped up yet, so no "deactivate" will come to clean it up and it is
    // destroyed here before the error is thrown.
    if (!target) {
      gtk_widget_destroy(menu);
      throw core::CommandError("the window is not shown, so its menu cannot open");
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), target, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    // Collects the top-level entries that have an id for the log, as in: copy "Copy", del "Delete"
    // (disabled). The contents of submenus are not listed.
    std::string shown;
    for (const auto& d : description.value("items", json::array())) {
      if (!d.is_object() || !d.contains("id") || !d["id"].is_string()) continue;
      if (!shown.empty()) shown += ", ";
      shown += fmt::format("{} \"{}\"", d["id"].get<std::string>(), d.value("text", ""));
      if (!d.value("enabled", true)) shown += " (disabled)";
    }
    core::log::info("orvan_lib::shell", "Context menu shown at {},{}: {}", at.x, at.y, shown);
    return nullptr;
  }
  throw core::CommandError(fmt::format("menu command {} is not supported", command));
}

}  // namespace

// Picks the service by group, then by command, and relies on the name having passed the allowlist,
// since the prefix and the bar are taken for granted. Commands with nothing to report return null,
// and failures are thrown as CommandError.
json call_native_service(ShellCore& shell, ShellWindow& caller, const std::string& name, const json& args) {
  auto bar = name.find('|');
  // For "plugin:path|join" the bar is at 11, so the group is the 4 characters from 7, "path", and
  // the command starts at 12.
  std::string group = name.substr(7, bar - 7);  // after "plugin:"
  std::string command = name.substr(bar + 1);
  GtkWindow* parent = GTK_WINDOW(caller.window);

  if (group == "log") {
    int level = opt<int>(args, "level", 3);
    std::string message = opt<std::string>(args, "message", "");
    core::log::at(log_level(level), "webview", "{}", message);
    shell.page_logged(caller, message);
    return nullptr;
  }
  if (group == "app") return command == "version" ? json(core::AppHandle::version()) : json("Orvane");
  if (group == "event") {
    if (command == "emit")
      shell.broadcast(text(args, "event"), core::EventPayload(args.value("payload", json(nullptr))));
    return nullptr;  // listening happens in the page
  }
  if (group == "webview") {
    // The label is required, while the remaining options have defaults in window_options.
    json options = args.value("options", json::object());
    shell.create_window(text(options, "label"), window_options(options));
    return nullptr;
  }
  if (group == "dialog") {
    if (command == "message") {
      // A box would wait here for an answer and hold up the start check, so the default button is
      // returned without showing one.
      if (shell.config().exit_after_start) {
        std::string button = default_message_button(args);
        core::log::info("orvan_lib::shell", "Start check: a message box took its default button {}", button);
        return button;
      }
      // What the user was told goes into the log too, for support.
      core::log::info("orvan_lib::shell", "Message box \"{}\": {}", opt<std::string>(args, "title", ""),
                opt<std::string>(args, "message", ""));
      auto chosen = run_message_dialog(parent, args);
      if (chosen) core::log::info("orvan_lib::shell", "Message box answered: {}", *chosen);
      // A box closed without a choice reaches the page as null.
      return chosen ? json(*chosen) : json(nullptr);
    }
    // A box the page asked for with a `tag`, closed by the page because
    // what it asks about is gone: it answers as Escape does.
    if (command == "dismiss") return dismiss_modal(text(args, "tag"));
    // Chooser settings come flat or inside `options`.
    const json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    if (command == "open") return run_open_dialog(parent, options);
    if (command == "save") return run_save_dialog(parent, options);
  }
  if (group == "path") {
    if (command == "resolve_directory") {
      std::string name = text(args, "directory");
      // Lets the page write "AppData" or "appdata", as resolve_directory compares lower-case
      // names.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return resolve_directory(name);
    }
    if (command == "join") {
      // Appending an absolute part starts the path again: "a" and "/b" give "/b", not "a/b". Parts
      // that are not text are skipped.
      fs::path p;
      for (const auto& part : args.value("paths", json::array()))
        if (part.is_string()) p /= part.get<std::string>();
      return path_text(p);
    }
    // A trailing slash counts as an empty last name: for "/a/b/" the file name is empty and the
    // parent is "/a/b".
    if (command == "basename") return path_text(fs::path(text(args, "path")).filename());
    if (command == "dirname") return path_text(fs::path(text(args, "path")).parent_path());
  }
  if (group == "os") return command == "platform" ? json("linux") : os_info();
  if (group == "opener") {
    // A returned value is the error text; an empty result means the address was handed over.
    if (auto err = platform::open_url(text(args, "url"))) throw core::CommandError(*err);
    return nullptr;
  }
  if (group == "store") return store_call(shell, command, args);
  if (group == "window") return window_call(shell, command, args);
  if (group == "menu") return menu_call(shell, caller, command, args);
  // Dialog and path commands without a branch above also end here, because those groups fall
  // through instead of returning.
  throw core::CommandError(fmt::format("{} is not supported", name));
}

}  // namespace orvane::shell
