// The GTK side of the window shell: one WebKit context with persistent
// website data and the app's own URI scheme, the windows with their web
// views, the command channel from the pages, and events to every page.
// Internal to src/shell: the rest of the application sees shell_entry.h only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/asset_resolver.h"
#include "shell/reply_store.h"
#include "shell/settings_store.h"
#include "shell/shell_entry.h"

namespace orvane::shell {

inline constexpr const char* kScheme = "orvane";
inline constexpr const char* kOrigin = "orvane://app";

struct WindowOptions {
  std::string url = "/";  // path on the app's origin
  std::string title = "Orvane";
  int width = 1400;
  int height = 900;
  // The smallest size the window can be made (0: no limit).
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool devtools = true;
  bool drag_drop = true;
  bool center = true;
};

struct ShellWindow {
  std::string label;
  std::uint64_t serial = 0;  // never reused, unlike pointers
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
};

class ShellCore {
 public:
  explicit ShellCore(ShellConfig config);
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  const core::AppHandle& app() const { return app_; }
  const ShellConfig& config() const { return config_; }
  SettingsStores& stores() { return stores_; }

  // Creates a window showing a page of the app; fails when the label is taken.
  ShellWindow& create_window(const std::string& label, const WindowOptions& options);
  ShellWindow* find(const std::string& label);
  ShellWindow* find(std::uint64_t serial);
  std::vector<std::string> labels() const;
  void close_window(const std::string& label);

  // Sends an event to every page (main thread only).
  void broadcast(std::string_view event, const core::EventPayload& payload);
  // An event to the page of one window (nothing when there is no such window).
  void send_to(const std::string& label, std::string_view event, const core::EventPayload& payload);
  // A native menu item was activated.
  void menu_clicked(const std::string& id);
  // The start (the main window, whose page starts loading at once) runs
  // once, from the event loop, or earlier when an automation session asks
  // for the main view first.
  void set_pending_start(std::function<void()> start) { pending_start_ = std::move(start); }
  void run_pending_start() {
    if (auto start = std::exchange(pending_start_, nullptr)) start();
  }
  // The application's setup, run once on the main thread while the page
  // loads (when the loop is next idle), and at the latest before the first
  // command of a page is dispatched, since commands rely on what it sets up.
  void set_pending_setup(std::function<void()> setup) { pending_setup_ = std::move(setup); }
  void run_pending_setup() {
    if (auto setup = std::exchange(pending_setup_, nullptr)) setup();
  }
  // Quits the event loop; run_shell then returns `status`.
  void quit(int status = 0);
  int exit_status() const { return exit_status_; }
  // The page of a window logged a line (start checks watch for the end of
  // the main page's start-up).
  void page_logged(const ShellWindow& from, std::string_view message);

 private:
  friend struct ShellCallbacks;
  void handle_message(ShellWindow& from, const std::string& text);
  void reply(std::uint64_t serial, std::uint64_t id, const core::CommandReply& reply);
  // Runs a prepared reply script in the window, when it still exists.
  void deliver(std::uint64_t serial, const std::string& script);
  void serve(WebKitURISchemeRequest* request);
  void serve_stored(WebKitURISchemeRequest* request, std::string_view id);
  // A stored answer waiting for the page of `view`, taken (null when there is
  // none, or when the view shows no app page).
  std::shared_ptr<PendingBody> take_waiting_answer(WebKitWebView* view, std::string_view id);
  // A message from a page's process; true when it was ours to answer (the
  // page asks for a piece of a large answer: see page_pieces.cpp).
  bool serve_page_message(WebKitWebView* view, WebKitUserMessage* message);
  // Lets the page process load our module, when it is where it belongs.
  void load_page_module();
  void window_destroyed(std::uint64_t serial);

  ShellConfig config_;
  std::shared_ptr<core::StateRegistry> state_;
  core::AppHandle app_;
  AssetResolver assets_;
  SettingsStores stores_;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<ReplyStore> replies_ = std::make_shared<ReplyStore>();
  guint expiry_source_ = 0;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::uint64_t next_serial_ = 1;
  bool quitting_ = false;
  int exit_status_ = 0;
  std::function<void()> pending_start_;
  std::function<void()> pending_setup_;
};

// The native services a page may call; runs on the main thread and throws
// CommandError with the error text.
nlohmann::json call_native_service(ShellCore& shell, ShellWindow& caller, const std::string& name,
                                   const nlohmann::json& args);

// The menu bar or context menu from a page's description.
GtkWidget* build_menu_bar(ShellCore& shell, ShellWindow& window, const nlohmann::json& description,
                          GtkAccelGroup* accel);
GtkWidget* build_popup_menu(ShellCore& shell, ShellWindow& window, const nlohmann::json& description);

// Modal dialogs over `parent` (may be null).
std::optional<std::string> run_message_dialog(GtkWindow* parent, const nlohmann::json& args);
// The button a message box answers with when its default is taken.
std::string default_message_button(const nlohmann::json& args);
nlohmann::json run_open_dialog(GtkWindow* parent, const nlohmann::json& args);
nlohmann::json run_save_dialog(GtkWindow* parent, const nlohmann::json& args);

// A file-chooser pattern for an extension in any letter case.
std::string any_case_pattern(const std::string& extension);

// The content-security policy of every page.
std::string_view content_security_policy();

}  // namespace orvane::shell
