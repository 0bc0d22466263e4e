// Managed state: one shared object per type, registered once at start-up
// (the saved-audio-data state, the application state, ...) and found by the
// commands that need it.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvane::core {

class StateRegistry {
 public:
  // Registers the value for T; a second registration of the same type is
  // ignored and returns false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return items_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered value for T, or nullptr when none is registered yet.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace orvane::core
