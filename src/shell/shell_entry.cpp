#include "shell/shell_entry.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "core/log.h"
#include "shell/main_thread.h"
#include "shell/shell_core.h"

namespace orvane::shell {

namespace {
struct Start {
  ShellCore* core;
  std::function<void(const AppHandle&)> setup;
};

gboolean start_app(gpointer data) {
  auto* start = static_cast<Start*>(data);
  if (start->setup) {
    try {
      start->setup(start->core->app());
    } catch (const std::exception& e) {
      log::error("orvan_lib::shell", "Setup failed: {}", e.what());
    }
  }
  WindowOptions main;
  main.url = "/";
  main.title = "Orvane";
  main.width = 1400;
  main.height = 900;
  start->core->create_window("main", main);
  delete start;
  return G_SOURCE_REMOVE;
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
  {
    ShellCore core(std::move(config));
    set_main_loop_running(true);
    g_idle_add(start_app, new Start{&core, std::move(setup)});
    gtk_main();
    set_main_loop_running(false);
  }
  log::flush();
  return 0;
}

}  // namespace orvane::shell
