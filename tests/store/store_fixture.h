// Shared helpers of the store tests: a temporary home with its own data
// folder, raw SQLite access to store files, and stores at older schemas.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <mutex>

#include "core/events.h"
#include "core/log.h"
#include "store/open_store.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"

namespace orvane::store::test {

namespace fs = std::filesystem;

// Runs the first `version` built-in migrations on a new file, recording them
// as the runner does.
void make_store_at_version(const fs::path& db, int version);
// Executes SQL on a file with a plain connection.
void run_sql(const fs::path& db, const std::string& sql);
std::int64_t query_int(const fs::path& db, const std::string& sql);
std::optional<std::string> query_text(const fs::path& db, const std::string& sql);

// Records events sent to the front end.
class RecordingSink : public core::EventSink {
 public:
  void emit(std::string_view event, const core::EventPayload& payload) override;
  std::vector<std::pair<std::string, core::EventPayload>> events() const;
  std::size_t count(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, core::EventPayload>> events_;
};

// Captures log lines while alive ("LEVEL target: message").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<core::log::Sink> previous_;
};

// A temporary home with an open store in its default folder, registered on
// an application handle whose events are recorded.
class StoreApp {
 public:
  StoreApp();
  ~StoreApp();
  const core::AppHandle& app() const { return app_; }
  RecordingSink& events() { return *sink_; }
  fs::path store_path() const;
  const fs::path& home() const { return home_.home(); }
  // Executes SQL on the open store.
  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);

 private:
  orvane::test::TempHome home_;
  std::shared_ptr<RecordingSink> sink_;
  core::AppHandle app_;
};

}  // namespace orvane::store::test
