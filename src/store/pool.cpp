/*
 * Lends SQLite connections and counts them, so that closing can wait for the last one. `total_`
 * covers idle and lent connections plus those being opened, and changes under the mutex. A
 * borrowed connection comes back through the destructor of PooledConnection, which wakes threads
 * waiting in `acquire` or `close`. A thread must therefore not call `close` while it holds a
 * connection itself.
 */
#include "store/pool.h"

#include <fmt/format.h>

namespace orvane::store {

using Clock = std::chrono::steady_clock;

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                                   Clock::time_point born)
    : pool_(std::move(pool)), conn_(std::move(conn)), born_(born) {}

PooledConnection::~PooledConnection() {
  // A moved-from object has both pointers empty and gives nothing back.
  if (pool_ && conn_) pool_->give_back(std::move(conn_), born_);
}

Pool::Pool(fs::path file, PoolOptions options) : path_(std::move(file)), options_(options) {}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::connect(const fs::path& file, PoolOptions options) {
  // The constructor is private, which rules out make_shared. `acquire` needs the shared owner for
  // shared_from_this.
  std::shared_ptr<Pool> pool(new Pool(file, options));
  auto first = pool->open_one();
  pool->idle_.push_back({std::move(first), Clock::now(), Clock::now()});
  pool->total_ = 1;
  return pool;
}

std::unique_ptr<Connection> Pool::open_one() const {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options_.read_only)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (options_.create ? SQLITE_OPEN_CREATE : 0);
  auto conn = std::make_unique<Connection>(path_.string(), flags);
  conn->set_busy_timeout_ms(static_cast<int>(options_.busy_timeout.count()));
  if (options_.store_settings && !options_.read_only) {
    // auto_vacuum first: it only takes effect on a file without tables.
    conn->exec("PRAGMA auto_vacuum = INCREMENTAL");
    conn->exec("PRAGMA journal_mode = WAL");
    conn->exec("PRAGMA synchronous = NORMAL");
  }
  return conn;
}

PooledConnection Pool::acquire() {
  std::unique_lock lock(mutex_);
  auto deadline = Clock::now() + options_.acquire_timeout;
  for (;;) {
    if (closed_) throw SqliteError(SQLITE_MISUSE, "attempted to acquire a connection on a closed pool");
    while (!idle_.empty()) {
      // The connection returned last is lent first, so those at the front can age past the idle
      // limit.
      Idle item = std::move(idle_.back());
      idle_.pop_back();
      auto now = Clock::now();
      if (now - item.returned > options_.idle_timeout || now - item.born > options_.max_lifetime) {
        --total_;  // too old: dropped, a fresh one is made below
        continue;
      }
      return PooledConnection(shared_from_this(), std::move(item.conn), item.born);
    }
    if (total_ < options_.max_connections) {
      // The place is reserved before unlocking, so other threads can't exceed the maximum while
      // the file is opened outside the lock. A failed open gives the place back.
      ++total_;
      lock.unlock();
      try {
        auto conn = open_one();
        return PooledConnection(shared_from_this(), std::move(conn), Clock::now());
      } catch (...) {
        lock.lock();
        --total_;
        cv_.notify_one();
        throw;
      }
    }
    // The deadline is set once, so repeated wake-ups don't extend it. A timeout still loops again
    // if a connection or a free place has turned up.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        total_ >= options_.max_connections)
      throw SqliteError(SQLITE_BUSY, "pool timed out while waiting for an open connection");
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point born) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    // The connection is destroyed before the count drops, so `close` can't return while it is
    // still open.
    conn.reset();
    --total_;
  } else {
    idle_.push_back({std::move(conn), born, Clock::now()});
  }
  cv_.notify_all();
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  total_ -= idle_.size();
  idle_.clear();
  cv_.notify_all();
  cv_.wait(lock, [&] { return total_ == 0; });
}

bool Pool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace orvane::store
