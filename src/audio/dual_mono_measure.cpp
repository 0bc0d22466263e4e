#include "audio/dual_mono_measure.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/file_isolation.h"
#include "audio/multimono/dual_mono_analyzer.h"
#include "audio/multimono/dual_mono_file.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> lower_audio_extension(const fs::path& p) {
  auto e = path_extension(p);
  if (!e || !is_valid_utf8(*e)) return std::nullopt;
  return to_lower_unicode(*e);
}

bool has_audio_extension(const fs::path& p) {
  auto ext = lower_audio_extension(p);
  return ext && (*ext == "wav" || *ext == "aif" || *ext == "aiff" || *ext == "flac" || *ext == "wv");
}

using FolderId = std::pair<dev_t, ino_t>;

// Each folder is walked once: a link back into a folder already walked (a
// cycle, or a second way to the same folder) is not entered again.
void walk(const fs::path& folder, std::vector<std::string>& out, std::set<FolderId>& walked) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec)) {  // links followed
      walk(it->path(), out, walked);
    } else if (has_audio_extension(it->path())) {
      out.push_back(it->path().string());
    }
  }
}

// Double quotes around the text, every quote inside doubled.
std::string csv_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

std::string db_text(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.2f}", v);
}

// Decoded bytes held at once by the measurement's workers, roughly: a file
// waits while others hold the budget, and one larger than it runs alone.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) : free_(limit), limit_(limit) {}
  std::uint64_t acquire(std::uint64_t want) {
    want = std::min(want, limit_);
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return free_ >= want; });
    free_ -= want;
    return want;
  }
  void release(std::uint64_t n) {
    {
      std::lock_guard lock(mutex_);
      free_ += n;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t free_;
  std::uint64_t limit_;
};

// What a file measured in runs holds at most: its runs of decoded frames.
constexpr std::uint64_t kStreamedShare = std::uint64_t(64) << 20;
// Files that decode to no more than this are measured in runs too: a run's
// buffers stay in the cache and are reused, where a whole decode would
// allocate, zero and fault in fresh memory for every file. Larger files are
// decoded whole, which spreads one file over the pool's threads.
constexpr std::uint64_t kRunsBelow = std::uint64_t(64) << 20;

std::uint64_t decode_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t ram = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : (std::uint64_t(8) << 30);
  return std::clamp<std::uint64_t>(ram / 4, std::uint64_t(512) << 20, std::uint64_t(4) << 30);
}

// What decoding a file of this size and kind may take: 32-bit floats from
// 16-bit PCM double the size; compressed formats expand further.
std::uint64_t decoded_estimate(const std::string& path, const std::string& ext) {
  struct stat st;
  const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
  const std::uint64_t factor = (ext == "flac" || ext == "wv") ? 4 : 2;
  return size * factor + (std::uint64_t(1) << 20);
}

// The whole file decoded, then measured.
DualMonoStats measure_decoded(const std::string& path) {
  AudioFile file = open_audio_file(path).decode();
  if (!file.buffer) throw AudioError("no audio decoded");
  DualMonoAnalyzer analyzer(file.buffer->samples.size(), file.buffer->sample_rate);
  analyzer.feed_planar(file.buffer->samples);
  file.buffer.reset();
  return dual_mono_stats(std::move(analyzer));
}

// Measured a run of decoded frames at a time, for files whose decoded
// samples would not fit the budget: the same figures, read to the end so a
// damaged file fails as it does decoded whole.
DualMonoStats measure_streamed(const std::string& path) {
  auto measured = analyze_file_runs(path, false);
  if (!measured) throw AudioError("no audio decoded");
  return measured->stats;
}

std::string measure_one(const std::string& path, const std::string& format, bool streamed) {
  auto outcome = run_isolated(path, [&]() -> std::optional<DualMonoStats> {
    DualMonoStats stats = streamed ? measure_streamed(path) : measure_decoded(path);
    if (stats.frames == 0) throw AudioError("no audio decoded");
    if (stats.channels < 2) return std::nullopt;
    return stats;
  });
  const std::string shown = utf8_lossy(path);
  if (!outcome.ok()) return fmt::format("{},{},,,,,,,,,,,,{}", csv_quoted(shown), format, csv_quoted(outcome.error()));
  if (!outcome.value()) return {};
  const DualMonoStats& s = *outcome.value();
  return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},", csv_quoted(shown), format, s.channels, s.frames,
                     yes_no(s.bit_identical), shortest_decimal(s.max_abs_diff), db_text(s.level_diff_db),
                     yes_no(s.inverted), db_text(s.worst_residual_db), db_text(s.mean_residual_db),
                     yes_no(s.stopped_early), yes_no(s.one_side_silent), s.keep_channel + 1);
}

}  // namespace

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  // The shortest digits that read back as the same double, then spelt out
  // without an exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  const std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits d0 d1 d2 ... with the point after d0, times 10^exponent.
  std::string out;
  const int point = 1 + exponent;  // digits before the point
  if (point <= 0) {
    out = "0." + std::string(std::size_t(-point), '0') + digits;
  } else if (std::size_t(point) >= digits.size()) {
    out = digits + std::string(std::size_t(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
  }
  if (out == "0" && negative) return "-0";
  return negative ? "-" + out : out;
}

void list_audio_files(const std::string& folder, std::vector<std::string>& out) {
  std::set<FolderId> walked;
  walk(fs::path(folder), out, walked);
}

std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths) {
  return measure_dual_mono_files(paths, decode_budget());
}

std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths, std::uint64_t budget_bytes) {
  std::vector<std::string> rows(paths.size());
  std::atomic<std::uint64_t> started{0};
  ByteBudget budget(budget_bytes);
  tbb::parallel_for(std::size_t(0), paths.size(), std::size_t(1), [&](std::size_t i) {
    const std::uint64_t n = started.fetch_add(1) + 1;
    if (n % 1000 == 0) {
      std::string line = fmt::format("{} / {}\n", n, paths.size());
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    const std::string& path = paths[i];
    const std::string format = lower_audio_extension(path).value_or("");
    // A file larger than the whole budget is measured in runs, holding a
    // small share of it.
    const std::uint64_t estimate = decoded_estimate(path, format);
    const bool streamed = estimate > budget_bytes || estimate <= kRunsBelow;
    const std::uint64_t held = budget.acquire(streamed ? std::min(estimate, kStreamedShare) : estimate);
    // The decoders split long files over the same pool. Isolated, a worker
    // waiting for its slices only picks up slices of this file, never another
    // file's measurement that would then wait for the budget it holds itself.
    rows[i] = tbb::this_task_arena::isolate([&] { return measure_one(path, format, streamed); });
    budget.release(held);
  });
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    if (!r.empty()) out.push_back(std::move(r));
  return out;
}

}  // namespace orvane::audio
