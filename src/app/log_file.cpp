/*
 * Takes records from the core logger, filters them by level and target, and appends the rest as
 * formatted lines to one file that is rotated by size. FileLogger applies the filter and hands
 * each passing record to RotatingLogSink, whose spdlog base class takes the lock before it calls
 * the protected methods. The open flag and the running size mirror the state of the file helper,
 * so open_current, rotate and sink_it_ have to keep them in step. Exceptions from writing and
 * flushing end here and do not reach the code that logs.
 */
#include "app/log_file.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace orvane::app {

namespace {

constexpr std::string_view kRotatedPrefix = "Orvane_";
constexpr std::string_view kRotatedSuffix = ".log";

// Critical and every other level without a case of its own are shown as "ERROR".
const char* level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

spdlog::level::level_enum to_spdlog(core::log::Level l) {
  switch (l) {
    case core::log::Level::Trace: return spdlog::level::trace;
    case core::log::Level::Debug: return spdlog::level::debug;
    case core::log::Level::Info: return spdlog::level::info;
    case core::log::Level::Warn: return spdlog::level::warn;
    case core::log::Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The level in capitals, as the "%*" flag of the line pattern.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a pattern formatter by cloning its custom flags, so the flag has to be able to
  // produce a fresh one.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The length test comes first so that the subtraction for the suffix cannot wrap. The shortest
// match is "Orvane_.log" with 11 characters. "Orvane.log" fails, which keeps the live file out of
// pruning, and so does a name ending in ".log.bak".
bool is_rotated_name(const std::string& name) {
  return name.size() >= kRotatedPrefix.size() + kRotatedSuffix.size() &&
         name.compare(0, kRotatedPrefix.size(), kRotatedPrefix) == 0 &&
         name.compare(name.size() - kRotatedSuffix.size(), kRotatedSuffix.size(), kRotatedSuffix) == 0;
}

// Writes formatted records to the log file and rotates it by size. spdlog's
// base sink provides the lock and the formatter.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RotatingLogSink(LogFileOptions options) : options_(std::move(options)) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string("\n"));
    // The flag must be added before set_pattern, which compiles the pattern with the flags known
    // at that moment. "%n" prints the logger name, which FileLogger fills with the target.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
    formatter_ = std::move(formatter);
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::create_directories(options_.dir, ec);
    open_current();
    // The file may be left from an earlier run, so its size can already be at the limit before
    // this run writes anything.
    if (open_ && size_ >= options_.rotate_bytes) rotate();
    prune(5);
  }

 protected:
  // The base class holds mutex_ during this call; locking it again here would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (!open_) open_current();
    if (!open_) return;
    // With a limit of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte line
    // rotates first. The test for a non-empty file lets a line longer than the limit go into a
    // fresh file instead of rotating an empty one.
    if (size_ > 0 && size_ + line.size() > options_.rotate_bytes) rotate();
    try {
      file_.write(line);
      size_ += line.size();
      // Every record reaches the file at once: a crash must not lose the lines before it.
      file_.flush();
    } catch (...) {
      open_ = false;  // retried on the next record
    }
  }
  void flush_() override {
    if (!open_) return;
    try {
      file_.flush();
    } catch (...) {
    }
  }

 private:
  fs::path current_path() const { return options_.dir / kLogFileName; }

  void open_current() {
    try {
      // The false means append: existing lines stay, and size_ starts at their length rather than
      // at zero.
      file_.open(current_path().string(), false);
      size_ = file_.size();
      open_ = true;
    } catch (...) {
      open_ = false;
      size_ = 0;
    }
  }

  // Keeps the `keep` newest rotated files (by name, which sorts by time).
  void prune(std::size_t keep) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(options_.dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_rotated_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= keep) return;
    // The date fields in the names are zero-padded and run from year to second, so sorting by name
    // puts the oldest first.
    std::sort(names.begin(), names.end());
    // With six names and keep 4, indexes 0 and 1 are removed. A failed removal is ignored, and the
    // next prune finds the file again.
    for (std::size_t i = 0; i + keep < names.size(); ++i) fs::remove(options_.dir / names[i], ec);
  }

  void rotate() {
    try {
      file_.close();
    } catch (...) {
    }
    open_ = false;
    // Leaves four files because the rename below adds the fifth.
    prune(4);
    std::time_t now = options_.now ? options_.now() : std::time(nullptr);
    fs::path target = options_.dir / fmt::format("Orvane_{:%Y-%m-%d_%H-%M-%S}.log", fmt::localtime(now));
    std::error_code ec;
    // Two rotations within the same second get the same name. The earlier file is moved aside to
    // ".bak" so that the next rename does not replace it.
    if (fs::exists(target, ec)) fs::rename(target, fs::path(target.string() + ".bak"), ec);
    fs::rename(current_path(), target, ec);
    // When the move failed the records go on into the current file.
    open_current();
  }

  LogFileOptions options_;
  spdlog::details::file_helper file_;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

class FileLogger final : public core::log::Sink {
 public:
  explicit FileLogger(std::shared_ptr<RotatingLogSink> sink) : sink_(std::move(sink)) {}

  // The comparison relies on the levels being ordered by severity: Info passes for our own
  // targets, while a library target needs Warn.
  bool enabled(core::log::Level level, std::string_view target) const override {
    return level >= (is_library_target(target) ? core::log::Level::Warn : core::log::Level::Info);
  }
  void write(core::log::Level level, std::string_view target, std::string_view message) override {
    if (!enabled(level, target)) return;
    try {
      // The message object only views the target and the text, which is enough because the sink
      // formats and writes them before log returns.
      spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                   spdlog::string_view_t(message.data(), message.size()));
      sink_->log(msg);
    } catch (...) {
      // The logger never reports to the code that logs.
    }
  }
  void flush() override {
    try {
      sink_->flush();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<RotatingLogSink> sink_;
};

bool has_prefix_target(std::string_view target, std::string_view root) {
  if (target.substr(0, root.size()) != root) return false;
  // After the root, the target must end or continue with "::", so "ffmpeg::mov" matches "ffmpeg"
  // but "ffmpegx" does not.
  return target.size() == root.size() || target.substr(root.size(), 2) == "::";
}

}  // namespace

bool is_library_target(std::string_view target) {
  return has_prefix_target(target, "sqlite") || has_prefix_target(target, "ffmpeg");
}

std::shared_ptr<core::log::Sink> open_log_file(const LogFileOptions& options) {
  return std::make_shared<FileLogger>(std::make_shared<RotatingLogSink>(options));
}

void install_file_logger() {
  LogFileOptions options;
  options.dir = platform::log_dir();
  core::log::install(open_log_file(options));
}

}  // namespace orvane::app
