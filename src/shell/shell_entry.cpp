#include "shell/shell_entry.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "core/log.h"
#include "core/window_control.h"
#include "shell/main_thread.h"
#include "shell/shell_core.h"

namespace orvane::shell {

namespace {
// The first thing the event loop does: the main window, so that its page
// loads (the web process starts, the page is fetched and painted) while the
// application's setup runs; then the setup, when the loop is next idle or
// before the page's first command, whichever comes first.
void start_app(ShellCore& core, const std::function<void(const core::AppHandle&)>& setup) {
  core.set_pending_setup([&core, setup] {
    if (!setup) return;
    try {
      setup(core.app());
    } catch (const std::exception& e) {
      core::log::error("orvan_lib::shell", "Setup failed: {}", e.what());
    }
  });
  WindowOptions main;
  main.url = "/";
  main.title = "Orvane";
  main.width = 1400;
  main.height = 900;
  // Below this the top bar, the search sheet's buttons and the footer would
  // no longer fit side by side.
  main.min_width = kMainMinWidth;
  main.min_height = kMainMinHeight;
  core.create_window("main", main);
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<ShellCore*>(data)->run_pending_setup();
        return G_SOURCE_REMOVE;
      },
      &core);
}
}  // namespace

int run_shell(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Orvane: cannot open the display for the window\n", stderr);
    return 1;
  }
  g_set_prgname("orvane");
  g_set_application_name("Orvane");
  auto setup = config.setup;
  int status = 0;
  {
    ShellCore core(std::move(config));
    set_main_loop_running(true);
    core::set_window_control({
        [&core](const std::string& label) {
          post_to_main([&core, label] {
            if (auto* w = core.find(label)) {
              gtk_window_deiconify(GTK_WINDOW(w->window));
              gtk_widget_show(w->window);
              gtk_window_present(GTK_WINDOW(w->window));
            }
          });
        },
        [&core](int status) { post_to_main([&core, status] { core.quit(status); }); },
    });
    core.set_pending_start([&core, setup = std::move(setup)] { start_app(core, setup); });
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<ShellCore*>(data)->run_pending_start();
          return G_SOURCE_REMOVE;
        },
        &core);
    gtk_main();
    core::set_window_control({});
    set_main_loop_running(false);
    status = core.exit_status();
  }
  core::log::flush();
  return status;
}

}  // namespace orvane::shell
