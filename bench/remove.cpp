// Times the removal of records from a Soundminer database as a processing run
// removes them (batches of record ids, each with its playlist links in one
// transaction). The database is changed: run it on a copy.
// Usage: bench_remove DATABASE IDS_FILE (one record id a line)
// Prints "seconds=<s> removed=<n> peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "database/app_state.h"
#include "processing/record_removal.h"

using namespace orvane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_remove DATABASE IDS_FILE\n");
    return 2;
  }
  std::vector<std::uint64_t> ids;
  std::ifstream in(argv[2]);
  for (std::uint64_t id; in >> id;) ids.push_back(id);
  database::Database db;
  // A processing run changes records through a writing connection.
  db.open(std::string("sqlite://") + argv[1], false, database::SqliteAccess::write);
  core::AppHandle app;
  processing::RemovedRecords done;
  const auto t0 = std::chrono::steady_clock::now();
  processing::remove_records_from_db(app, db, ids, done);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds=%.3f removed=%llu peak_mb=%.0f\n", seconds, static_cast<unsigned long long>(done.removed),
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
