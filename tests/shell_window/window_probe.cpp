// Test executable: runs the window shell with the application's commands plus
// a few probe commands, and a page script (probe.js) that exercises the
// command channel, events, windows and storage from inside the real pages.
//   shell_window_probe <phase> <probe.js> <report.json> <screenshot.png>
#include <gtk/gtk.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/command_registry.h"
#include "core/log.h"
#include "shell/shell_entry.h"
#include "probe_support.h"

using namespace orvane;
using nlohmann::json;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void screenshot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return;
  gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

// EVP_Digest sets size to the bytes it wrote, 32 for SHA-256, so the result has 64 lowercase
// digits. The two-digit format keeps leading zeros: byte 10 becomes 0a.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: shell_window_probe <phase> <probe.js> <report.json> <screenshot.png>\n";
    return 2;
  }
  std::string phase = argv[1];
  std::string report = argv[3];
  std::string shot = argv[4];
  core::log::install(std::make_shared<probe::StderrLog>(core::log::Level::Debug));

  auto table = std::make_shared<core::CommandTable>();
  app::register_all_commands(*table);
  // Emits its event before returning, so one call exercises both the event path and the reply.
  // With n = 21 the page gets an event carrying 21 and a reply of 42.
  table->add("probe_task", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& a) {
    auto n = a.uint("n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.emit("probe-event", core::EventPayload{{"from", "task"}, {"n", n}});
    return json{{"doubled", n * 2}};
  });
  // The handler returns JSON text, not a json value. With broken set, the text stops in the middle
  // of an object. Otherwise the name holds U+2028, a quote-free script end tag, and so characters
  // that are delicate when JSON is embedded in script.
  table->add_raw_json("probe_raw", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& a) {
    return a.boolean("broken") ? std::string("[[{\"id\": 1,") : std::string("[[{\"id\": 1, \"name\": \"a\u2028b</script>\"}]]");
  });
  // A large search answer, and what the page should find in it.
  table->add_raw_json("probe_large", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& a) {
    return probe::generated_result_answer(a.uint("records"), true);
  });
  // The generator gives the same text for the same count, so the page can compare what probe_large
  // delivered with this size and hash. Both commands must keep passing the same second argument.
  table->add("probe_large_digest", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& a) {
    std::string text = probe::generated_result_answer(a.uint("records"), true);
    return json{{"bytes", text.size()}, {"sha256", sha256_hex(text)}};
  });
  // Ends the run. The temporary stream is closed at the end of its statement, so the report is on
  // disk before the screenshot is taken and the event loop is told to quit.
  table->add("probe_report", core::CommandMode::Call, [report, shot](const core::AppHandle&, const core::CommandArgs& a) {
    std::ofstream(report) << a.value("results").dump(2) << "\n";
    if (!shot.empty()) screenshot(shot);
    gtk_main_quit();
    return json(nullptr);
  });

  shell::ShellConfig config;
  config.commands = table;
  config.page_module_folder = ORV_PAGE_MODULE_FOLDER;
  // Dumping the phase as JSON turns it into a quoted and escaped script string. The assignment
  // comes first so that the probe script can read it.
  config.page_probe_script =
      "window.__PROBE_PHASE__ = " + json(phase).dump() + ";\n" + read_text(argv[2]);
  // Without a report within 120 seconds the event loop is ended, so a stuck page cannot hang the
  // run.
  config.setup = [](const core::AppHandle&) {
    probe::attend_the_window(120);
  };
  return shell::run_shell(std::move(config));
}
