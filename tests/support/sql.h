// Runs SQL on a test database file, throwing with SQLite's message when it
// fails.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane::test {

inline void run_sql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) throw std::runtime_error("cannot open test database");
  char* msg = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg);
  std::string err = msg ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(h);
  if (rc != SQLITE_OK) throw std::runtime_error("test SQL failed: " + err);
}

}  // namespace orvane::test
