/*
 * Shows the front end in WebKitGTK windows and carries messages between the pages and native code.
 * Scheme requests are answered by serve, from embedded assets or stored answers; script messages
 * reach handle_message, which calls a native service or dispatches a command. Answers and events
 * go back as scripts run in a window's view. A window has a label, which can be used again, and a
 * serial, which is not, so late answers look windows up by serial. GTK and WebKit belong to the
 * main thread: events, and answers made on workers, are posted to it.
 */
#include "shell/shell_core.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "core/json_read.h"
#include "core/log.h"
#include "core/repeated_members.h"
#include "shell/background_release.h"
#include "shell/menu_click.h"
#include "platform/folders.h"
#include "shell/main_thread.h"
#include "shell/modal_dialogs.h"
#include "shell/native_allowlist.h"
#include "shell/reply_transport.h"

namespace orvane::shell {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "orvan_lib::shell";
// How long a start check waits for the main page's start-up.
constexpr guint kStartCheckSeconds = 180;

// Starts the script and does not wait. No callback is given, so a script error is not reported
// back here.
void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A plain prefix test would also accept a longer host name that begins with the origin. The text
// must therefore end there or go on with '/', '?' or '#': the origin followed by "/page" passes,
// followed by "x" it does not.
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  return u.size() >= origin.size() && u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

// Events are delivered on the main thread, whichever thread emits them.
class ShellEventSink final : public core::EventSink {
 public:
  // Takes the lock that a delivery holds while it uses shell_. Attaching null therefore waits for
  // a delivery running on another thread, and later deliveries find no shell and do nothing.
  void attach(ShellCore* shell) {
    std::lock_guard lock(mutex_);
    shell_ = shell;
  }
  void emit(std::string_view event, const core::EventPayload& payload) override {
    std::string name(event);
    // The name and the payload are copied because the caller's may be gone by the time the main
    // thread runs the delivery.
    core::EventPayload copy = payload;
    auto deliver = [this, name = std::move(name), copy = std::move(copy)] {
      std::lock_guard lock(mutex_);
      if (shell_) shell_->broadcast(name, copy);
    };
    post_to_main(std::move(deliver));
  }
  std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                     const core::EventPayload& payload) override {
    std::string name(event);
    std::string window(label);
    core::EventPayload copy = payload;
    auto deliver = [this, window = std::move(window), name = std::move(name), copy = std::move(copy)] {
      std::lock_guard lock(mutex_);
      if (shell_) shell_->send_to(window, name, copy);
    };
    post_to_main(std::move(deliver));
    // Returned before the delivery has run, so it says nothing about whether the window exists;
    // send_to drops an event for a label it does not find.
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  ShellCore* shell_ = nullptr;
};

// Answers a scheme request with `bytes` (the reference is taken), the pages'
// security headers and no caching.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& mime, guint status,
                       const char* reason) {
  // The stream and the response take references of their own, so the three unrefs at the end give
  // up just what this function holds, including the caller's reference to bytes.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kNotFound = "Not found";
  // The text is static, so the bytes can point at it without a copy or a free function.
  finish_with_bytes(request, g_bytes_new_static(kNotFound.data(), kNotFound.size()), "text/plain; charset=utf-8", 404,
                    "Not Found");
}

// Builds the script that sets up the page's channel. The doubled braces are fmt's escapes for
// single ones, the outer function keeps the channel script's declarations out of the page's global
// scope, and the label goes in as a JavaScript value, so a quote in it cannot break the script.
std::string user_script(const std::string& label) {
  json config_label = label;
  return fmt::format(
      "(function () {{\n{}\ninstallOrvaneChannel(window, {{ native: true, label: {}, post: function (m) {{ "
      "window.webkit.messageHandlers.orvane.postMessage(m); }} }});\n}})();\n",
      channel_script(), js_value(config_label));
}
}  // namespace

// Sent with the responses built by finish_with_bytes. Kinds of content not listed fall back to
// 'none', so a page that needs a new kind needs a directive here. Inline styles are allowed, which
// the notice page in serve relies on; inline scripts are not.
std::string_view content_security_policy() {
  return "default-src 'none'; script-src 'self' orvane:; style-src 'self' orvane: 'unsafe-inline'; "
         "img-src 'self' orvane: data: blob:; font-src 'self' orvane: data:; connect-src 'self' orvane: https:; "
         "media-src 'self' orvane: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-src 'none'; worker-src 'self'";
}

// GObject callbacks, with access to the core's internals.
struct ShellCallbacks {
  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<ShellCore*>(data)->serve(request);
  }

  static gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    return static_cast<ShellCore*>(data)->serve_page_message(view, message) ? TRUE : FALSE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    // The signal data holds the serial and not a window pointer, so a message that arrives after
    // its window has left the map finds nothing and is dropped.
    auto* pair = static_cast<std::pair<ShellCore*, std::uint64_t>*>(data);
    ShellWindow* w = pair->first->find(pair->second);
    if (!w) return;
    // Checked for each message, because the channel script is added to whatever page the view
    // loads in its top frame.
    if (!is_app_uri(webkit_web_view_get_uri(w->view))) {
      core::log::warn(kTarget, "Ignored a message from a page outside the app: {}",
                webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : "");
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // handle_message expects JSON text, so a page that posts an object or a number directly is
    // ignored.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    pair->first->handle_message(*w, message);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Responses keep WebKit's default handling. The remaining decision types, navigation and new
    // window, both carry a navigation policy decision, which makes the cast below valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The type is tested as well as the address, so a new window is refused even for a page of the
    // app.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    core::log::warn(kTarget, "Blocked navigation to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Drops from outside the application (files, text from other programs)
  // are refused; drags within a page go on as usual.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (gtk_drag_get_source_widget(context)) return FALSE;
    // An action of 0 tells the source that nothing can be dropped here, and TRUE stops the signal
    // before the view's own handler sees it.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (gtk_drag_get_source_widget(context)) return FALSE;
    // Ends the drag as unsuccessful and without asking the source to delete its data.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    // Keep the editing entries (cut, copy, paste, inspect); drop navigation ones.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Walks a copy of the list, because removing an item changes the menu's own list and would
    // free the node the loop stands on. The copy holds the same items, so only its nodes are freed
    // afterwards.
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
          webkit_context_menu_remove(menu, item);
          break;
        default:
          break;
      }
    }
    g_list_free(items);
    // FALSE lets WebKit show the menu, now without the removed entries.
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    core::log::warn(kTarget, "Blocked a new window for {}", uri ? uri : "");
    // Without a view to return, WebKit opens no window.
    return nullptr;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }

  // A WebDriver session began: it learns the application's name and version
  // and drives the main window's view instead of opening one of its own.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Orvane");
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse stay 0: "1.4.2" gives 1, 4 and 2, while "1.4" gives 1, 4 and 0.
    std::sscanf(core::AppHandle::version().c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&ShellCallbacks::on_automation_view), data);
    core::log::info(kTarget, "Automation session started");
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    // Pending start work runs before the lookup, so that a main window it creates is found by this
    // same request.
    core->run_pending_start();
    ShellWindow* main = core->find("main");
    if (!main) {
      core::log::error(kTarget, "The automation session asked for a view before the main window exists");
      return nullptr;
    }
    return main->view;
  }

  // The page or the automation session asked to close the view.
  static void on_view_close(WebKitWebView* view, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    // labels returns a copy and close_window only posts the closing, so the window map does not
    // change during this loop.
    for (const auto& label : core->labels())
      if (ShellWindow* w = core->find(label); w && w->view == view) core->close_window(label);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* pair = static_cast<std::pair<ShellCore*, std::uint64_t>*>(data);
    pair->first->window_destroyed(pair->second);
  }

  // Runs when GObject drops the connection's closure. Each connection therefore needs a pair of
  // its own; one shared between two connections would be deleted twice.
  static void free_pair(gpointer data, GClosure*) { delete static_cast<std::pair<ShellCore*, std::uint64_t>*>(data); }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* pair = static_cast<std::pair<ShellCore*, std::uint64_t>*>(data);
    ShellWindow* w = pair->first->find(pair->second);
    const char* uri = webkit_web_view_get_uri(view);
    core::log::info(kTarget, "Page loaded in window {}: {}", w ? w->label : std::string("?"), uri ? uri : "");
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    core::log::error(kTarget, "The page's process ended (reason {}); reloading", static_cast<int>(reason));
    // The window keeps its label and serial, and the reload injects the channel script again, so
    // the new page can send messages as before.
    webkit_web_view_reload(view);
  }
};

ShellCore::ShellCore(ShellConfig config)
    : config_(std::move(config)),
      state_(std::make_shared<core::StateRegistry>()),
      app_(std::make_shared<ShellEventSink>(), state_),
      assets_(embedded_assets()),
      stores_(platform::app_data_dir()) {
  // The sink is created without a shell and starts delivering events from here on; the destructor
  // detaches it again.
  std::static_pointer_cast<ShellEventSink>(app_.events())->attach(this);
  allow_modals();
  if (!config_.commands) config_.commands = std::make_shared<core::CommandTable>();

  fs::path data_dir = platform::app_data_dir() / "WebData";
  // Without a user cache folder the cache goes under the application's data folder. A cache folder
  // of /home/u/.cache gives /home/u/.cache/Orvane/WebCache.
  fs::path cache_dir = (platform::user_cache_dir() ? *platform::user_cache_dir() : platform::app_data_dir()) /
                       "Orvane" / "WebCache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Keeps WebKit's own caching to a minimum; the pages come from assets already in memory and are
  // sent with no-store.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme and its security settings are in place before create_window can make a view on this
  // context.
  webkit_web_context_register_uri_scheme(context_, kScheme, &ShellCallbacks::on_scheme, this, nullptr);
  load_page_module();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Being secure gives the pages the features WebKit keeps for secure origins, and being
  // CORS-enabled allows cross-origin style requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (config_.automation) {
    // Automation takes two steps: the context allows it here, and create_window marks each view as
    // controlled when it is built.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&ShellCallbacks::on_automation_started), this);
    core::log::info(kTarget, "Automation allowed");
  }
  if (config_.exit_after_start) {
    // Ends a start check that hangs with status 1. If the start-up has already ended in quit(0),
    // this later call changes nothing, because quit accepts only the first status.
    g_timeout_add_seconds(
        kStartCheckSeconds,
        [](gpointer data) -> gboolean {
          core::log::error(kTarget, "Start check: the main window did not finish its start-up within {} s",
                     kStartCheckSeconds);
          static_cast<ShellCore*>(data)->quit(1);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Stored answers that were never fetched are dropped after their lifetime.
  expiry_source_ = g_timeout_add_seconds(
      10,
      [](gpointer data) -> gboolean {
        // Runs every ten seconds, so an unfetched answer can outlive its lifetime by about that
        // long.
        static_cast<ReplyStore*>(data)->expire();
        return G_SOURCE_CONTINUE;
      },
      replies_.get());
}

ShellCore::~ShellCore() {
  // Detached first, so that events still waiting in the main loop no longer reach a shell that is
  // being taken apart.
  std::static_pointer_cast<ShellEventSink>(app_.events())->attach(nullptr);
  // The timer holds a plain pointer to the reply store and has to stop before the store goes.
  if (expiry_source_) g_source_remove(expiry_source_);
  // Set before the windows are destroyed; otherwise closing "main" would make window_destroyed
  // call quit.
  quitting_ = true;
  while (!windows_.empty()) {
    // Destroying the window erases its map entry, so the widget pointer is copied first and the
    // loop starts again from begin each time instead of keeping an iterator.
    GtkWidget* w = windows_.begin()->second->window;
    gtk_widget_destroy(w);  // removes the entry through on_destroy
  }
  if (context_) g_object_unref(context_);
}

void ShellCore::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Stored answers are looked for before the assets, so an asset whose path has the same prefix
  // would not be reached.
  if (path && std::string_view(path).substr(0, kStoredReplyPath.size()) == kStoredReplyPath) {
    serve_stored(request, std::string_view(path).substr(kStoredReplyPath.size()));
    return;
  }
  auto asset = assets_.resolve(path ? path : "/");
  if (!asset) {
    // Used when the resolver finds nothing at all, not even for "/". It goes out as a normal page
    // with status 200.
    static const std::string notice =
        "<!doctype html><meta charset=utf-8><title>Orvane</title>"
        "<body style=\"background:#0E1013;color:#E8EAF0;font-family:sans-serif\">"
        "<p>This build of Orvane carries no front end.</p>";
    asset = ResolvedAsset{"/index.html", "text/html", notice};
  }
  // WebKit reads the bytes after this function has returned, so the text lives in a heap string
  // that the free function deletes with the last reference to the bytes.
  auto* bytes_copy = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_copy->data(), bytes_copy->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_copy);
  std::string mime = asset->mime_type;
  // Names the encoding for text: "text/html" becomes "text/html; charset=utf-8", while "image/png"
  // stays as it is.
  if (mime.rfind("text/", 0) == 0 || mime == "application/json") mime += "; charset=utf-8";
  finish_with_bytes(request, bytes, mime, 200, "OK");
}

ShellWindow& ShellCore::create_window(const std::string& label, const WindowOptions& options) {
  // Must be refused before anything is built: emplace at the end would not replace an existing
  // entry, and the new GTK window would be left without a ShellWindow.
  if (windows_.count(label)) throw core::CommandError(fmt::format("a window with the label `{}` already exists", label));
  auto w = std::make_unique<ShellWindow>();
  w->label = label;
  // Serials are not used again, while labels can be. If "settings" is closed as serial 3 and
  // opened again as serial 4, a late answer for 3 finds no window and does not land in the new
  // one.
  w->serial = next_serial_++;
  w->options = options;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = user_script(label);
  // Injected at document start, so the channel exists before the page's own scripts run, and only
  // in the top frame.
  WebKitUserScript* channel =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, channel);
  webkit_user_script_unref(channel);
  if (!config_.page_probe_script.empty()) {
    // Runs at document end, when the page's elements have been parsed.
    WebKitUserScript* probe =
        webkit_user_script_new(config_.page_probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  }
  auto* message_data = new std::pair<ShellCore*, std::uint64_t>(this, w->serial);
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // part after "::" must match the registered name.
  g_signal_connect_data(content, "script-message-received::orvane", G_CALLBACK(&ShellCallbacks::on_message),
                        message_data, &ShellCallbacks::free_pair, static_cast<GConnectFlags>(0));
  webkit_user_content_manager_register_script_message_handler(content, "orvane");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Under automation every view is made drivable; that can only be set here.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         config_.automation ? TRUE : FALSE, nullptr));
  if (config_.automation) g_signal_connect(w->view, "close", G_CALLBACK(&ShellCallbacks::on_view_close), this);
  // The view holds references of its own to both objects, so those from their creation can go.
  g_object_unref(content);
  g_object_unref(settings);
  // The same colour as #0E1013 in the notice page (14, 16, 19). It fills the view until the page
  // paints, which avoids a white flash.
  GdkRGBA background{14 / 255.0, 16 / 255.0, 19 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view, &background);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellCallbacks::on_decide_policy), this);
  g_signal_connect(w->view, "create", G_CALLBACK(&ShellCallbacks::on_create), this);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(&ShellCallbacks::on_context_menu), this);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&ShellCallbacks::on_web_process_terminated), this);
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(&ShellCallbacks::on_drag_motion), this);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(&ShellCallbacks::on_drag_drop), this);
  g_signal_connect(w->view, "user-message-received", G_CALLBACK(&ShellCallbacks::on_page_message), this);
  g_signal_connect_data(w->view, "load-changed", G_CALLBACK(&ShellCallbacks::on_load_changed),
                        new std::pair<ShellCore*, std::uint64_t>(this, w->serial), &ShellCallbacks::free_pair,
                        static_cast<GConnectFlags>(0));

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), options.width, options.height);
  // The minimum size applies only when both values are set; one alone is ignored.
  if (options.min_width > 0 && options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(w->window), options.decorations);
  if (options.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  // The path is compared too, so that another asset returned in the icon's place is not decoded as
  // an image. An icon that fails to decode is skipped and the window opens without it.
  if (auto icon = assets_.resolve("/favicon.png"); icon && icon->path == "/favicon.png") {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  auto* destroy_data = new std::pair<ShellCore*, std::uint64_t>(this, w->serial);
  g_signal_connect_data(w->window, "destroy", G_CALLBACK(&ShellCallbacks::on_destroy), destroy_data,
                        &ShellCallbacks::free_pair, static_cast<GConnectFlags>(0));

  // An empty address opens "/". Other values must start with '/', '?' or '#', or the joined
  // address fails is_app_uri and on_decide_policy blocks the load.
  std::string uri = std::string(kOrigin) + (options.url.empty() ? "/" : options.url);
  webkit_web_view_load_uri(w->view, uri.c_str());

  // Shows the contents only, so a window created with visible off stays hidden but is ready to be
  // shown.
  gtk_widget_show_all(w->box);
  if (options.visible) {
    gtk_widget_show(w->window);
    if (options.focus) gtk_window_present(GTK_WINDOW(w->window));
  }
  core::log::info(kTarget, "Opened window {} at {}", label, uri);
  // Taken before the pointer moves into the map. The object itself stays where it is on the heap,
  // so the reference is valid until the window is destroyed.
  auto& ref = *w;
  windows_.emplace(label, std::move(w));
  return ref;
}

ShellWindow* ShellCore::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Searches all windows, since the map is keyed by label. Null is a normal result here: it means
// the window closed while an answer or a signal was on its way.
ShellWindow* ShellCore::find(std::uint64_t serial) {
  for (auto& [_, w] : windows_)
    if (w->serial == serial) return w.get();
  return nullptr;
}

std::vector<std::string> ShellCore::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void ShellCore::close_window(const std::string& label) {
  // Later, not inside a call from the page being closed.
  post_to_main([this, label] {
    // Looked up again when the posted task runs, because the window may have closed in the
    // meantime.
    if (ShellWindow* w = find(label)) gtk_widget_destroy(w->window);
  });
}

// The last step of closing a window, however it began: drops the answers stored for it, erases its
// entry and, for "main", ends the application.
void ShellCore::window_destroyed(std::uint64_t serial) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->serial != serial) continue;
    // Read before the erase, after which the iterator and the ShellWindow are gone; for the same
    // reason the loop returns at once.
    bool main = it->first == "main";
    core::log::info(kTarget, "Closed window {}", it->first);
    replies_->drop_window(serial);
    windows_.erase(it);
    if (main && !quitting_) quit();
    return;
  }
}

void ShellCore::quit(int status) {
  // The first call decides the exit status; later ones, such as the start check's timeout, are
  // ignored.
  if (quitting_) return;
  quitting_ = true;
  exit_status_ = status;
  gtk_main_quit();
  // A box still open runs a loop of its own over the event loop, which ends
  // only once that box is answered: answer it (and any other) with nothing.
  close_open_modals();
}

namespace {

// The wall-clock time "at {ms} ms since the epoch" a page's message names,
// as seconds after this process started (its start read from /proc, to the
// kernel's clock tick); none when the message or /proc does not tell.
std::optional<double> seconds_since_process_start(std::string_view message) {
  // For "... at 1700000000000 ms since the epoch" the number starts four characters after the
  // match, and strtod stops at the space behind it.
  const auto at = message.find(" at ");
  if (at == std::string_view::npos) return std::nullopt;
  const double epoch_ms = std::strtod(std::string(message.substr(at + 4)).c_str(), nullptr);
  // Text without a number reads as 0 and is turned away here; written this way, the test also
  // rejects NaN.
  if (!(epoch_ms > 0)) return std::nullopt;
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The second field is the program's name in brackets and may itself contain spaces or brackets,
  // so counting starts after the last ')'. Skipping two characters passes the bracket and the
  // space and lands on the third field.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // Fields from the third on; the process start is the 22nd.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  if (start_ticks == 0) return std::nullopt;
  timespec boot{}, wall{};
  // The start is counted in ticks since boot with time asleep included, which matches
  // CLOCK_BOOTTIME and not CLOCK_MONOTONIC.
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &wall);
  const double ticks = double(sysconf(_SC_CLK_TCK));
  // Wall time now minus the process's age. With the wall clock at 1000 s, 500 s since boot and a
  // start at tick 49800 of 100 per second, the age is 500 - 498 = 2 s and the start 998000 ms; a
  // message at 999500 ms then gives 1.5 s.
  const double started_ms = (double(wall.tv_sec) + double(wall.tv_nsec) * 1e-9 -
                             (double(boot.tv_sec) + double(boot.tv_nsec) * 1e-9 - double(start_ticks) / ticks)) * 1000.0;
  return (epoch_ms - started_ms) / 1000.0;
}

}  // namespace

void ShellCore::page_logged(const ShellWindow& from, std::string_view message) {
  // Log lines matter only in a start check, and only those of the main window.
  if (!config_.exit_after_start || from.label != "main") return;
  // The first text that matches decides. First paint ends the check with 0 only when
  // exit_at_first_paint is set; otherwise the check goes on until the start-up finishes (0), fails
  // (1) or runs out of time (1).
  if (message.find("First contentful paint") != std::string_view::npos) {
    if (auto after = seconds_since_process_start(message))
      core::log::info(kTarget, "The main window painted its first content {:.3f} s after the process started", *after);
    if (!config_.exit_at_first_paint) return;
    core::log::info(kTarget, "Start check: the main window painted its first content");
    quit(0);
  } else if (message.find("Main window start-up finished") != std::string_view::npos) {
    core::log::info(kTarget, "Start check: the main window finished its start-up");
    quit(0);
  } else if (message.find("App initialization failed") != std::string_view::npos) {
    core::log::error(kTarget, "Start check: the main window's start-up failed");
    quit(1);
  }
}

void ShellCore::broadcast(std::string_view event, const core::EventPayload& payload) {
  // The leading test makes the script do nothing in a page that has no channel. The event name and
  // the payload go in as JavaScript values, so their text cannot change the script.
  std::string script = fmt::format("window.__ORVANE__ && window.__ORVANE__.__event({}, {});",
                                   js_value(json(std::string(event))), js_value(payload));
  for (auto& [_, w] : windows_) run_script(w->view, script);
}

void ShellCore::send_to(const std::string& label, std::string_view event, const core::EventPayload& payload) {
  ShellWindow* w = find(label);
  if (!w) return;  // closed meanwhile: the sender's wait runs out
  std::string script = fmt::format("window.__ORVANE__ && window.__ORVANE__.__event({}, {});",
                                   js_value(json(std::string(event))), js_value(payload));
  run_script(w->view, script);
}

void ShellCore::menu_clicked(const std::string& id) {
  // A configured handler replaces the default forwarding; the two do not both run.
  if (config_.on_menu)
    config_.on_menu(app_, id);
  else
    shell::forward_menu_click(app_, id);
}

void ShellCore::reply(std::uint64_t serial, std::uint64_t id, const core::CommandReply& reply) {
  // The serial goes along so that an answer too large for the script can be stored for this
  // window; take_waiting_answer later asks for it with the same serial.
  deliver(serial, reply_script(id, reply, *replies_, serial, config_.stored_reply_threshold));
}

void ShellCore::deliver(std::uint64_t serial, const std::string& script) {
  if (ShellWindow* w = find(serial)) run_script(w->view, script);  // else the window closed meanwhile
}

std::shared_ptr<PendingBody> ShellCore::take_waiting_answer(WebKitWebView* view, std::string_view id) {
  ShellWindow* from = nullptr;
  // The request names a view, not a window, so the window is found by comparing view pointers. A
  // view that belongs to no window leaves from null and the request is refused.
  for (auto& [_, w] : windows_)
    if (w->view == view) from = w.get();
  std::shared_ptr<PendingBody> pending;
  // The id alone is not enough: the view must be showing a page of the app, and the serial of its
  // window is handed over with the id.
  if (from && is_app_uri(webkit_web_view_get_uri(view))) pending = replies_->take_pending(id, from->serial);
  if (!pending)
    core::log::warn(kTarget, "Refused a request for an answer that is not waiting for {}",
                    from ? "this window" : "a page outside the app");
  return pending;
}

// A stored answer goes out once, to the page of the window it was made for,
// straight from the text the command wrote (no copy), as soon as it is made;
// the text is freed when the response is done with it.
void ShellCore::serve_stored(WebKitURISchemeRequest* request, std::string_view id) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
  // A missing Origin header passes, since browsers leave it out of some same-origin requests; one
  // that is present must equal the app's origin.
  if ((method && std::string_view(method) != "GET") || (origin && std::string_view(origin) != kOrigin)) {
    core::log::warn(kTarget, "Refused a request for an answer: {} from {}", method, origin ? origin : "no origin");
    finish_not_found(request);
    return;
  }
  std::shared_ptr<PendingBody> pending = take_waiting_answer(webkit_uri_scheme_request_get_web_view(request), id);
  if (!pending) {
    finish_not_found(request);
    return;
  }
  // A piece still being compressed is answered once it is made, from the
  // main thread.
  g_object_ref(request);
  // The reference taken above belongs to this callback. It is given up either at the end of answer
  // or, when run_on_main reports that answer will not run, right after that call.
  pending->when_ready([request](std::shared_ptr<const std::string> body) {
    auto answer = [request, body = std::move(body)]() mutable {
      // A null body means the piece could not be made. Answering 404 ends the page's fetch, which
      // would otherwise wait.
      if (!body) {
        core::log::error(kTarget, "A piece of a large answer could not be made; its fetch fails");
        finish_not_found(request);
      } else {
        core::log::debug(kTarget, "Answer of {} bytes fetched", body->size());
        // WebKit lets go of the bytes on this thread; the text itself is
        // freed on a worker (see background_release.h).
        auto* keep = new std::shared_ptr<const std::string>(std::move(body));
        // The bytes point straight into the shared text, and keep holds it alive until WebKit has
        // finished with them.
        GBytes* bytes = g_bytes_new_with_free_func(
            (*keep)->data(), (*keep)->size(),
            [](gpointer p) {
              auto* text = static_cast<std::shared_ptr<const std::string>*>(p);
              release_in_background(std::move(*text));
              delete text;
            },
            keep);
        finish_with_bytes(request, bytes, "application/json; charset=utf-8", 200, "OK");
      }
      g_object_unref(request);
    };
    if (!run_on_main(answer)) g_object_unref(request);  // the window shell is ending
  });
}

void ShellCore::handle_message(ShellWindow& from, const std::string& text) {
  // The members the arguments' objects repeat, which the value no longer
  // shows, are noted as the message is read.
  core::RepeatedMembers repeated;
  json message = core::read_json_noting_repeats(text, "args", repeated).value;
  // Without a usable id there is no call to answer, so the message is only logged. An id of 7
  // passes; -1, 1.5 and "7" do not.
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned() || !message.contains("cmd") || !message["cmd"].is_string()) {
    core::log::warn(kTarget, "Ignored a malformed message from window {}", from.label);
    return;
  }
  std::uint64_t id = message["id"].get<std::uint64_t>();
  std::string cmd = message["cmd"].get<std::string>();
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  // Copied now, because the window may be closed before an answer is ready, and from would then
  // dangle.
  std::uint64_t serial = from.serial;

  // Names with the native prefix are checked and answered here on the main thread and do not reach
  // the command table.
  if (cmd.rfind(kNativePrefix, 0) == 0) {
    core::CommandReply answer;
    if (auto refusal = check_native_call(cmd, args)) {
      core::log::warn(kTarget, "Refused {} from window {}: {}", cmd, from.label, *refusal);
      answer = core::CommandReply::failure(*refusal);
    } else {
      try {
        // Exceptions become failure replies, so the page's call is settled and nothing is thrown
        // through WebKit's C signal code. A CommandError carries a message meant for the page;
        // other exceptions are logged too.
        answer = core::CommandReply::success(call_native_service(*this, from, cmd, args));
      } catch (const core::CommandError& e) {
        answer = core::CommandReply::failure(e.what());
      } catch (const std::exception& e) {
        core::log::error(kTarget, "{} failed: {}", cmd, e.what());
        answer = core::CommandReply::failure(e.what());
      }
    }
    // Goes by serial and not through from, since a native service may close the window while it
    // runs.
    reply(serial, id, answer);
    return;
  }

  // The reply script is made on the thread that answers (a task's worker):
  // checking, writing and storing a large answer never hold up the window.
  // The pieces of a large array answer are announced before they are all
  // compressed: the page starts fetching the first while the rest are made.
  auto responder = [this, serial, id, replies = replies_, threshold = config_.stored_reply_threshold](core::CommandReply r) {
    // On the main thread with its loop running, the script can be built and run directly. Other
    // callers take the path below, which posts the finished script to the main thread.
    if (main_loop_running() && g_main_context_is_owner(g_main_context_default())) {
      deliver(serial, reply_script(id, r, *replies, serial, threshold));
      return;
    }
    PreparedReply prepared = prepare_reply(id, r, *replies, serial, threshold);
    post_to_main([this, serial, script = std::move(prepared.script)] { deliver(serial, script); });
    // Without a finish step nothing is left to make once the script is posted.
    if (!prepared.finish) return;
    prepared.finish();
    // Packed: the answer's own text is let go of here, page by page.
    prepared.finish = nullptr;
    // Done after finish is cleared, so that nothing it holds still refers to the text when it is
    // let go.
    let_go_of_answer_text(std::move(r.raw_json));
  };
  // Setup that is still waiting runs before the dispatch, so that a command does not run ahead of
  // it.
  run_pending_setup();
  // False means no command has this name. The failure is then sent from here, so the page's call
  // ends and does not wait for an answer.
  if (!config_.commands->dispatch(app_, cmd, std::move(args), responder, std::move(repeated)))
    reply(serial, id, core::CommandReply::failure(core::CommandTable::not_found_text(cmd)));
}

}  // namespace orvane::shell
