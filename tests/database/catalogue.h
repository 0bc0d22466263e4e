// Small Soundminer-shaped catalogues built with SQL for the database tests,
// and an event sink that records what was sent.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "support/sql.h"

namespace orvane::test {


// The record table with the seven columns the gathering reads, a few text
// columns, a hidden column, and the playlist links table.
inline const char* kCatalogueSchema =
    "CREATE TABLE justinmetadata (recid INTEGER, filepath TEXT, filename TEXT, duration TEXT,"
    " description TEXT, channels INTEGER, bitdepth INTEGER, samplerate INTEGER, Category,"
    " Library TEXT, FXName TEXT, _Dirty INTEGER);"
    "CREATE TABLE justinlinks (linkID INTEGER PRIMARY KEY, playlistRecID INTEGER, metadataRecID INTEGER);";

inline std::filesystem::path make_catalogue(const std::filesystem::path& path, const std::string& rows_sql = "") {
  run_sql(path, std::string(kCatalogueSchema) + rows_sql);
  return path;
}

inline std::string url_of(const std::filesystem::path& p) { return "sqlite://" + p.string(); }

class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view event, const core::EventPayload& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, core::EventPayload>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<core::EventPayload> named(const std::string& name) const {
    std::vector<core::EventPayload> out;
    for (auto& [n, p] : events())
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, core::EventPayload>> events_;
};

}  // namespace orvane::test
