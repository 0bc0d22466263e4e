// Times the fingerprint index over synthesised short effects: 100,000
// fingerprints of 1 to 3 seconds (one in ten a noisy copy of another, so the
// queries find real matches), three weak bits per frame as a Similar search
// keeps them. Builds the index, queries every file against it (flip depth 2,
// rate limit 0.2) and groups the pairs.
// Usage: bench_index [FINGERPRINTS]
// Prints "seconds=<s> build=<s> queries_per_s=<q> bytes_per_fp=<b> groups=<g>
// peak_mb=<MB>" as its last line.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "analysis/similarity.h"

using namespace orvane::analysis;

namespace {

AudioFingerprint synth(std::mt19937& rng, std::size_t frames) {
  AudioFingerprint fp;
  fp.subs.resize(frames);
  for (auto& s : fp.subs) s = rng();
  fp.loud_bits = frames;
  fp.loud_words.assign((frames + 63) / 64, ~std::uint64_t{0});
  fp.weak.per_frame = 3;
  fp.weak.bytes.resize(frames * WeakBitStore::bytes_per_frame(3));
  for (auto& b : fp.weak.bytes) b = static_cast<std::uint8_t>(rng());
  return fp;
}

double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::max(2, std::atoi(argv[1]))) : 100000;
  std::mt19937 rng(7);
  std::vector<std::optional<AudioFingerprint>> fps;
  fps.reserve(n);
  std::uniform_int_distribution<std::size_t> len(86, 258);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 10 == 9) {
      AudioFingerprint copy = *fps[i - 1];
      for (std::size_t f = 0; f < copy.subs.size(); ++f)
        if (f % 8) copy.subs[f] ^= 1U << (rng() % 32);
      fps.push_back(std::move(copy));
    } else {
      fps.push_back(synth(rng, len(rng)));
    }
  }
  const double before_mb = peak_mb();
  std::atomic<bool> cancel{false};
  const auto t0 = std::chrono::steady_clock::now();
  // The build alone, on a copy, to split the time.
  FingerprintIndex index(2);
  std::uint64_t postings = 0;
  for (const auto& fp : fps) postings += posting_count(*fp);
  index.reserve_postings(postings);
  for (const auto& fp : fps) index.add_fingerprint(*fp);
  index.build_table();
  const double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t index_bytes = index.table().postings.size() * sizeof(IndexEntry) + index.table().directory.size() * 8;

  const auto t1 = std::chrono::steady_clock::now();
  const auto groups = similarity_search(std::move(fps), 2, false, nullptr, 0.2, {}, cancel);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  fmt::print("fingerprints={} postings={} index_bytes={} groups={} build={:.3f}s search={:.3f}s\n", n, postings,
             index_bytes, groups.size(), build, total);
  const double query_seconds = std::max(total - build, 1e-9);
  fmt::print("seconds={:.4f} build={:.4f} queries_per_s={:.0f} bytes_per_fp={:.0f} groups={} peak_mb={:.0f}\n", total,
             build, static_cast<double>(n) / query_seconds,
             (peak_mb() - before_mb) * 1024.0 * 1024.0 / static_cast<double>(n), groups.size(), peak_mb());
}
