// The connection pool of one store file: at most a few SQLite connections,
// opened on demand with the store's settings, lent out one at a time and
// closed together when the pool is closed. Copies of the shared pointer share
// the same connections; a closed pool lends nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/sqlite.h"

namespace orvane::store {

namespace fs = std::filesystem;

struct PoolOptions {
  std::size_t max_connections = 4;
  bool read_only = false;
  // Creates the file when missing (ignored when read_only).
  bool create = true;
  // The store's own settings: incremental auto-vacuum, write-ahead log,
  // synchronous NORMAL. Off gives SQLite's defaults (checks of other files).
  bool store_settings = true;
  std::chrono::milliseconds busy_timeout{5000};
  std::chrono::milliseconds acquire_timeout{30000};
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds max_lifetime{std::chrono::minutes(30)};
};

class Pool;

// One borrowed connection; goes back to its pool when destroyed.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point born);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the first connection at once: a file that can't be opened fails
  // here with SqliteError.
  static std::shared_ptr<Pool> connect(const fs::path& file, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a connection, waiting for a free one up to the acquire timeout.
  PooledConnection acquire();
  // Marks the pool closed, waits until every lent connection is back and
  // closes them all. Later acquire() calls fail.
  void close();
  bool is_closed() const;
  const fs::path& path() const { return path_; }

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point born, returned;
  };
  Pool(fs::path file, PoolOptions options);
  std::unique_ptr<Connection> open_one() const;
  void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);

  fs::path path_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;
  std::size_t total_ = 0;  // idle + lent
  bool closed_ = false;
};

}  // namespace orvane::store
