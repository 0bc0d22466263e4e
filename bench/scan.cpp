// The content scan of a list of files as a search runs it, into a fresh
// store: bench_scan scan STORE LIST times the first scan (every file read and
// saved); bench_scan rescan STORE LIST scans once untimed, then times a
// second scan of the unchanged files (everything reused).
// LIST holds one path a line. Prints "seconds=<s> files=<n> computed=<c>
// reused=<r>" as its last line.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/content_scan.h"
#include "store/open_store.h"

using namespace orvane;

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "scan" && std::string(argv[1]) != "rescan")) {
    std::fprintf(stderr, "usage: bench_scan scan|rescan STORE LIST\n");
    return 2;
  }
  std::vector<records::FileRecord> records;
  std::ifstream list(argv[3]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) {
      records::FileRecord r;
      r.path = line;
      r.id = records.size() + 1;
      records.push_back(std::move(r));
    }
  auto store = store::open_orvan_at(argv[2]);
  std::atomic<bool> cancel{false};
  analysis::ContentScanOptions options;
  const auto run = [&] {
    return analysis::scan_audio_content(records, "Similarity Search", cancel, options, store.pool.get(),
                                        analysis::AudioScanMode::Fingerprints);
  };
  if (std::string(argv[1]) == "rescan") run();
  const auto t0 = std::chrono::steady_clock::now();
  auto out = run();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  store.pool->close();
  if (auto* e = std::get_if<std::string>(&out)) {
    std::fprintf(stderr, "scan failed: %s\n", e->c_str());
    return 1;
  }
  const auto& c = std::get<analysis::ContentScanResult>(out).counts;
  fmt::print("seconds={:.4f} files={} computed={} reused={} unusable={}\n", s, records.size(), c.computed, c.reused,
             c.unusable);
}
