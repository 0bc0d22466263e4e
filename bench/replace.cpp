// Times one metadata replace on a Soundminer database as the window runs it:
// the open catalogue, the column checked, the matching rows found and
// changed through a writing connection in one transaction (for a path column
// with the folder list and the path hashes). The database is changed: run it
// on a copy.
// Usage: bench_replace DATABASE COLUMN FIND REPLACEMENT
// Prints "seconds=<s> changed=<n> peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/command_error.h"
#include "database/app_state.h"
#include "processing/metadata_commands.h"

using namespace orvane;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_replace DATABASE COLUMN FIND REPLACEMENT\n");
    return 2;
  }
  auto state = std::make_shared<database::SharedAppState>();
  state->lock()->db.open(std::string("sqlite://") + argv[1], false);
  processing::MetadataReplaceRun run;
  run.replace.column = argv[2];
  run.replace.find = argv[3];
  run.replace.replacement = argv[4];
  run.replace.mark_dirty = true;
  core::AppHandle app;
  const auto t0 = std::chrono::steady_clock::now();
  processing::MetadataReplaceAnswer done;
  try {
    done = processing::run_replace_metadata(app, *state, run);
  } catch (const core::CommandError& e) {
    std::fprintf(stderr, "replace failed: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds=%.3f changed=%llu peak_mb=%.0f\n", seconds, static_cast<unsigned long long>(done.changed),
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
