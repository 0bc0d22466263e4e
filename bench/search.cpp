// A search over a Soundminer database through the `search` command, as the
// front end runs it. With one database: the basic duplicate search (gathering,
// grouping by Filename and Duration, the Keep Order with three rules, the
// conversion and the JSON reply). With a second database: Compare only, on
// Filename and Duration, marking the records also found in the other one.
// Usage: bench_search DATABASE.sqlite [COMPARE_DATABASE.sqlite]
// ORV_BENCH_OUT=FILE also writes the reply to FILE.
// Prints "seconds=<s> groups_bytes=<n> peak_mb=<MB>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "core/command_table.h"
#include "core/log.h"
#include "database/app_state.h"
#include "platform/heap_growth.h"
#include "platform/heap_pages.h"
#include "search/search_command.h"

using namespace orvane;

namespace {
// With ORV_BENCH_LOG set, log lines go to standard error with the seconds
// since start, to see where the time goes.
struct TimedSink : core::log::Sink {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool enabled(core::log::Level level, std::string_view) const override { return level >= core::log::Level::Debug; }
  void write(core::log::Level, std::string_view target, std::string_view message) override {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%8.3f %.*s %.*s\n", t, static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATABASE.sqlite [COMPARE_DATABASE.sqlite]\n", argv[0]);
    return 2;
  }
  // As the window application runs: started with huge-page heaps (its
  // launcher asks for them), which it keeps to itself, and heaps grown in
  // large steps.
  platform::restart_with_huge_page_heaps(argv);
  platform::keep_huge_page_heaps_to_this_program();
  platform::grow_heaps_in_large_steps();
  if (std::getenv("ORV_BENCH_LOG")) core::log::install(std::make_shared<TimedSink>());
  auto registry = std::make_shared<core::StateRegistry>();
  auto state = std::make_shared<database::SharedAppState>();
  registry->manage(state);
  core::AppHandle app(std::make_shared<core::NullEventSink>(), registry);
  {
    auto s = database::lock_app_state(*state);
    s->db.open(std::string("sqlite://") + argv[1], false);
  }
  core::CommandTable table(core::make_inline_task_runner());
  search::register_search_commands(table);

  nlohmann::json enabled = {{"basic", true},      {"invalidpath", false}, {"filename", true},  {"filetags", false},
                            {"audiosuite", true}, {"waveform", false},    {"duration", false}, {"min_dur", 0.0},
                            {"dbcompare", false}, {"compare_db", ""},     {"dual_mono", false}};
  nlohmann::json pref = nlohmann::json::parse(R"({
    "columns": [], "match_criteria": ["Filename", "Duration"], "ignore_filetype": false,
    "tags": ["AS-", "-RvrsDSP"], "autoselects": [],
    "preservation_order": [
      {"column": "Library", "operator": "Contains", "variable": "pro"},
      {"column": "BWDate", "operator": "Largest", "variable": ""},
      {"column": "Category", "operator": "IsNotEmpty", "variable": ""}],
    "waveform_search_type": "Exact", "fetch_waveforms": false, "similarity_threshold": 90,
    "batch_size": 100, "safe_folders": [], "safe_playlists": false})");

  if (argc > 2) {
    enabled["basic"] = false;
    enabled["dbcompare"] = true;
    enabled["compare_db"] = std::string("sqlite://") + argv[2];
  }

  const auto start = std::chrono::steady_clock::now();
  core::CommandReply reply;
  table.dispatch(app, "search", {{"enabled", enabled}, {"pref", pref}}, [&](core::CommandReply r) { reply = std::move(r); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!reply.ok) {
    std::fprintf(stderr, "search failed: %s\n", reply.body_text().c_str());
    return 1;
  }
  // ORV_BENCH_OUT=FILE writes the reply there, to compare the output of two builds.
  if (const char* out = std::getenv("ORV_BENCH_OUT")) {
    if (FILE* f = std::fopen(out, "wb")) {
      const std::string body = reply.body_text();
      std::fwrite(body.data(), 1, body.size(), f);
      std::fclose(f);
    }
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f groups_bytes=%zu peak_mb=%.0f\n", seconds, reply.raw_json ? reply.raw_json->size() : 0,
              usage.ru_maxrss / 1024.0);
  return 0;
}
