// Times the gathering of every record of a Soundminer database with three
// extra columns and all per-record checks on, and reports the peak memory.
// Usage: bench_gather DATABASE [RUNS]
// Prints "seconds=<median> records=<n> peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include <memory>

#include "database/app_state.h"
#include "database/gather.h"

using namespace orvane;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gather DATABASE [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  // ORV_BENCH_FILE_CHECKS=0 leaves out the per-record file status checks.
  const char* checks = std::getenv("ORV_BENCH_FILE_CHECKS");
  const bool file_checks = !checks || std::string(checks) != "0";

  records::Enabled enabled;
  enabled.basic = enabled.filename = enabled.audiosuite = true;
  enabled.invalidpath = file_checks;
  enabled.filetags = enabled.duration = enabled.longduration = true;
  enabled.min_dur = 0.1;
  enabled.max_dur = 600;
  records::Preferences prefs;
  prefs.match_criteria = {"Category", "Library"};
  prefs.preservation_order = {{"FXName", records::RuleOperator::Largest, ""}};
  prefs.tags = {" AS-", "-RvrsDSP"};
  prefs.autoselects = {"_Alt"};

  // ORV_BENCH_THREADS=n limits the worker threads.
  std::unique_ptr<tbb::global_control> limit;
  if (const char* t = std::getenv("ORV_BENCH_THREADS"))
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(std::max(1, std::atoi(t))));
  database::Database db;
  db.open("sqlite://" + path, false);
  core::AppHandle app;
  std::vector<double> times;
  std::size_t records = 0;
  for (int i = 0; i < runs; ++i) {
    db.records.clear();
    db.records.shrink_to_fit();
    auto t0 = std::chrono::steady_clock::now();
    database::gather_database_records(db, enabled, prefs, app);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    records = db.records.size();
  }
  std::sort(times.begin(), times.end());
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("seconds=%.3f records=%zu cpu_s=%.2f peak_mb=%.0f\n", times[times.size() / 2], records, cpu,
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
