// The process-wide state of the saved audio data: the open store (its path
// and connection pool) or nothing, behind a readers-writer lock held only for
// a copy or a swap. Every user takes the pool from here; `ensure_orvan_open`
// reopens a closed store on demand, and `startup_open` opens it at start.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/events.h"
#include "store/open_store.h"

namespace orvane::store {

class OrvanState {
 public:
  OrvanState() = default;
  explicit OrvanState(std::optional<OpenOrvan> open) : open_(std::move(open)) {}

  std::shared_ptr<Pool> pool() const;
  std::optional<fs::path> path() const;
  // Puts the new value in and hands back the previous one.
  std::optional<OpenOrvan> replace(std::optional<OpenOrvan> next);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<OpenOrvan> open_;
};

// The state registered on the application, or nullptr.
std::shared_ptr<OrvanState> orvan_state(const core::AppHandle& app);
// Registers the state holding `open` (a second registration is ignored).
void manage_orvan_state(const core::AppHandle& app, std::optional<OpenOrvan> open);

// A clone of the pool / a copy of the path of the open store; none when the
// state is missing or the store is closed. Never opens anything.
std::shared_ptr<Pool> orvan_pool(const core::AppHandle& app);
std::optional<fs::path> orvan_open_path(const core::AppHandle& app);

// Closes the pool of a value taken out of the state, after folding its
// write-ahead log into the file (a failed checkpoint is ignored).
void close_store(const std::optional<OpenOrvan>& taken, bool checkpoint = false);

// Makes sure a store is open; absent on success, else the sentence for the
// user. Refuses to reopen while a transfer runs.
std::optional<std::string> ensure_orvan_open(const core::AppHandle& app);

// The outcome of opening the store at start: the store with its schema
// number, or the error text.
struct StartupOpen {
  std::optional<OpenOrvan> open;
  std::int64_t schema = 0;
  std::string error;
};
StartupOpen open_at_startup();
// Opens the store for the setup sequence and logs the outcome.
std::optional<OpenOrvan> startup_open();

}  // namespace orvane::store
