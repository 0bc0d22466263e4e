// Times the Keep Order over one group of 100,000 copies with three rules
// (Library contains "pro", largest BWDate, largest SampleRate): sorting,
// reason texts and the duplicate tags, as a search marks one group.
// Usage: bench_keep_order [RECORDS] [RUNS]
// Prints "seconds=<median> records=<n> peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "search/keeper.h"

using namespace orvane;
using records::FileRecord;

int main(int argc, char** argv) {
  // At least two records; text that is not a number reads as 0 and so becomes 2 as well.
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::max(2, std::atoi(argv[1]))) : 100000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  records::Preferences prefs;
  prefs.tags = {"AS-", "-RvrsDSP"};
  prefs.preservation_order = {{"Library", records::RuleOperator::Contains, "pro"},
                              {"BWDate", records::RuleOperator::Largest, ""},
                              {"SampleRate", records::RuleOperator::Largest, ""}};
  static const char* kLibraries[] = {"Pro Sound", "Field Recs", "Cinematic Hits", "Nature Pack", "PRO FX"};
  std::vector<FileRecord> group;
  group.reserve(count);
  // The fixed seed starts every run of the program from the same sequence.
  std::uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 31 bits, because the low bits of a generator that wraps at a power of two
    // repeat after short periods.
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (std::size_t i = 0; i < count; ++i) {
    FileRecord r;
    r.id = i + 1;
    const std::uint32_t v = next();
    // The test for 7 comes first, so 77 gives " copy" although 11 divides it too. A v of 22 gives
    // " AS-Verb", library index 2 and a sample rate of 48000.
    const char* suffix = v % 7 == 0 ? " copy" : v % 11 == 0 ? " AS-Verb" : "";
    r.path = fmt::format("/Sound Effects/{}/Door Slam{}.wav", kLibraries[v % 5], suffix);
    // The same key for every record, whatever suffix its path has.
    r.name_key = "Door Slam.wav";
    r.duration = "0:01.250";
    r.samplerate = 48000;
    r.bitdepth = 24;
    r.channels = 2;
    r.column_values.set("Library", kLibraries[v % 5]);
    // Years run from 2010 to 2024 and days stop at 28, so every date exists in its month. Zero
    // padding makes text order equal date order.
    r.column_values.set("BWDate", fmt::format("20{:02}-{:02}-{:02}", 10 + next() % 15, 1 + next() % 12, 1 + next() % 28));
    // Only two values occur, so this rule leaves many ties.
    r.column_values.set("SampleRate", std::to_string(v % 3 == 0 ? 96000 : 48000));
    r.algorithms.insert(records::Algorithm::Keep);
    group.push_back(std::move(r));
  }

  std::vector<double> times;
  std::size_t kept = 0;
  for (int i = 0; i < runs; ++i) {
    // The call consumes its input, so each run gets a fresh copy in the original order, made
    // before the clock starts.
    std::vector<FileRecord> copy = group;
    const auto t0 = std::chrono::steady_clock::now();
    // The paths are invented, so the file check is skipped.
    auto marked = search::process_duplicate_group(
        std::move(copy), prefs, {.similar_filenames = true, .audiosuite_tags = true, .skip_file_check = true});
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Counted after the time is taken; each run overwrites the count, and the last one is printed.
    kept = static_cast<std::size_t>(std::count_if(marked.begin(), marked.end(), [](const FileRecord& r) {
      return r.algorithms.contains(records::Algorithm::Keep);
    }));
  }
  std::sort(times.begin(), times.end());
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Five runs report the third fastest; an even number reports the slower of the middle two. Linux
  // gives ru_maxrss in kilobytes, hence the division.
  std::printf("seconds=%.4f records=%zu kept=%zu peak_mb=%.0f\n", times[times.size() / 2], count, kept,
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
