// Hand-over of a large command answer to the page, measured in the real
// window shell: the answer (generated search results) is made before the
// shell starts; a 10 ms GLib timer records the longest gap of the GTK main
// loop between the page's call and the moment the page has the value, and
// the page reports its own timings (see ui_handover.js).
//   bench_ui_handover <records> <stored|fetched|inline> <ui_handover.js> <report.json>
// `stored`: the shell's way for large answers (pieces under one-time
// addresses, taken by the page through its process's module); `fetched`: the
// same pieces fetched over the app's scheme, as by a page without the module;
// `inline`: the answer inside script source, as small answers go.
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "../tests/shell_window/probe_support.h"
#include "app/command_registry.h"
#include "core/log.h"
#include "platform/program_files.h"
#include "shell/reply_store.h"
#include "shell/reply_transport.h"
#include "shell/shell_entry.h"

using namespace orvane;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct LoopWatch {
  Clock::time_point last = Clock::now();
  double longest_ms = 0;
  bool active = false;
};
LoopWatch g_watch;

gboolean tick(gpointer) {
  auto now = Clock::now();
  double gap = std::chrono::duration<double, std::milli>(now - g_watch.last).count();
  if (g_watch.active && gap > g_watch.longest_ms) g_watch.longest_ms = gap;
  g_watch.last = now;
  return G_SOURCE_CONTINUE;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The peak memory (VmHWM) of this program's web process so far, in MB: the
// page's process, where the answer ends up.
double web_process_peak_mb() {
  double peak = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    long parent = -1, hwm_kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      else if (line.rfind("PPid:", 0) == 0) parent = std::stol(line.substr(5));
      else if (line.rfind("VmHWM:", 0) == 0) hwm_kb = std::stol(line.substr(6));
    }
    if (parent == static_cast<long>(getpid()) && name.rfind("WebKitWebProces", 0) == 0)
      peak = std::max(peak, static_cast<double>(hwm_kb) / 1024);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_ui_handover <records> <stored|fetched|inline> <ui_handover.js> <report.json>\n";
    return 2;
  }
  const std::size_t records = std::stoul(argv[1]);
  const std::string mode = argv[2];
  const std::string report = argv[4];
  core::log::install(std::make_shared<probe::StderrLog>(core::log::Level::Warn));

  auto answer = std::make_shared<const std::string>(probe::generated_result_answer(records));
  // What the main thread did with such an answer before it moved to the
  // worker: check the JSON text and write it into script source.
  auto t = Clock::now();
  shell::ReplyStore unused;
  std::string script = shell::reply_script(1, core::CommandReply{true, nullptr, answer}, unused, 1,
                                           std::numeric_limits<std::size_t>::max());
  const double check_and_write_ms = ms_since(t);
  std::string().swap(script);

  auto table = std::make_shared<core::CommandTable>();
  app::register_all_commands(*table);
  // The answer is there when the command runs, as a search's is when it
  // ends: handed over whole, not copied (a copy of some 290 MB costs the
  // command most of a second in fresh memory, which is no part of the
  // hand-over). The command runs once.
  auto to_hand_over = std::make_shared<std::string>(*answer);
  table->add_raw_json("handover_answer", core::CommandMode::Task,
                      [to_hand_over](const core::AppHandle&, const core::CommandArgs&) { return std::move(*to_hand_over); });
  table->add("handover_start", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    g_watch.longest_ms = 0;
    g_watch.last = Clock::now();
    g_watch.active = true;
    return json(nullptr);
  });
  table->add("handover_report", core::CommandMode::Call,
             [&, report](const core::AppHandle&, const core::CommandArgs& a) {
               g_watch.active = false;
               json out = a.value("results");
               out["mode"] = mode;
               out["bytes"] = answer->size();
               out["gtkLongestStallMs"] = g_watch.longest_ms;
               out["webPeakMb"] = web_process_peak_mb();
               out["checkAndWriteMs"] = check_and_write_ms;
               std::ofstream(report) << out.dump(2) << "\n";
               gtk_main_quit();
               return json(nullptr);
             });

  std::ifstream in(argv[3]);
  std::stringstream page;
  page << in.rdbuf();
  shell::ShellConfig config;
  config.commands = table;
  config.page_probe_script = "window.__HANDOVER_MODE__ = " + json(mode).dump() + ";\n" + page.str();
  if (mode == "inline") config.stored_reply_threshold = std::numeric_limits<std::size_t>::max();
  // Stored pieces go through the page process's module; fetched ones over
  // the app's scheme, as in a window without the module (this program's own
  // folder holds none).
  config.page_module_folder = mode == "fetched" ? platform::own_program_folder() : ORV_PAGE_MODULE_FOLDER;
  config.setup = [](const core::AppHandle&) {
    probe::attend_the_window(900);
    g_timeout_add(10, tick, nullptr);
  };
  return shell::run_shell(std::move(config));
}
