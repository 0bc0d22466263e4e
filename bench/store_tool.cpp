// Times the saved-audio-data operations for the store benchmarks and reports
// the peak memory. Usage:
//   bench_store_tool lookup STORE N        saved level lookups of N files
//   bench_store_tool forget STORE          forgetting missing files over STORE
//   bench_store_tool import TARGET SOURCE  merging SOURCE into TARGET
//   bench_store_tool import-sql SOURCE     the merge statements, for sqlite3
// Prints "seconds=<s> count=<n> peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/import_merge.h"
#include "store/migrations.h"
#include "store/open_store.h"
#include "store/orvan_state.h"
#include "store/forget.h"
#include "store/saved_rows.h"

using namespace orvane;
using namespace orvane::store;

namespace {
void report(double seconds, std::uint64_t count) {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is in kilobytes on Linux, so 204800 prints as 200. It is the peak of the whole
  // process so far, so opening the store and building the input count too.
  std::printf("seconds=%.3f count=%llu peak_mb=%.0f\n", seconds, static_cast<unsigned long long>(count),
              static_cast<double>(ru.ru_maxrss) / 1024.0);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

// argv[2] is sure to exist after the first check. Modes that read argv[3] test argc themselves;
// without it they drop to the last branch and exit with 2, while a thrown error exits with 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_store_tool lookup|forget|import|import-sql ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "lookup" && argc >= 4) {
      OpenOrvan open = open_orvan_at(argv[2]);
      const int n = std::atoi(argv[3]);
      std::vector<store::FileSignature> sigs;
      // Integer division puts 100 files in each folder: i = 250 gives folder2/file250.wav. The
      // list is built before the clock starts, so only the lookup is timed.
      for (int i = 0; i < n; ++i)
        sigs.push_back({"/Volumes/Library/Sounds/folder" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".wav",
                        1000, 1'600'000'000'000'000'000LL});
      auto t0 = std::chrono::steady_clock::now();
      auto levels = load_saved_levels(*open.pool, sigs);
      report(since(t0), levels.size());
      open.pool->close();
    } else if (mode == "forget") {
      core::AppHandle app;
      // orvan_forget_missing gets only the app handle, so the opened store has to be placed in its
      // state first.
      manage_orvan_state(app, open_orvan_at(argv[2]));
      auto t0 = std::chrono::steady_clock::now();
      ForgetMissingResult r = orvan_forget_missing(app);
      report(since(t0), r.removed);
      // Takes the store out of the app state and closes it, after the report so that closing isn't
      // timed.
      close_store(orvan_state(app)->replace(std::nullopt));
    } else if (mode == "import" && argc >= 4) {
      core::AppHandle app;
      std::atomic<bool> cancel{false};
      // Unlike the modes above, no store is opened before the clock starts; the merge gets both as
      // paths.
      auto t0 = std::chrono::steady_clock::now();
      std::uint64_t files = import_merge(app, argv[2], argv[3], cancel, 0, 950, false);
      report(since(t0), files);
    } else if (mode == "import-sql") {
      SourceColumns columns;
      Connection conn(argv[2], SQLITE_OPEN_READONLY);
      for (const char* table : {"files", "levels", "details"}) {
        Statement st = conn.prepare("SELECT name FROM pragma_table_info(?)");
        st.bind(1, table);
        while (st.step()) columns[table].insert(st.text(0));
      }
      std::int64_t version = schema_version(conn);
      for (auto& [table, sql] : import_sql(version, columns, false)) {
        // Replaces the first occurrence only. Each statement must contain the text: otherwise find
        // gives npos, replace throws std::out_of_range and the run ends with status 1.
        auto at = [&](const std::string& from, const std::string& to) {
          sql.replace(sql.find(from), from.size(), to);
        };
        // The printed text has nobody to bind its parameters, so literals take their place; the
        // second is the largest signed 64-bit integer.
        at("?1", "0");
        at("?2", "9223372036854775807");
        std::printf("%s;\n", sql.c_str());
      }
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
