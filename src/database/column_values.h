// The extra column values of one record: a small map from column name to text,
// kept as a sorted vector (records hold a handful of entries and there are
// millions of records, so a node-based map would cost far more memory).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::database {

class ColumnValues {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  ColumnValues() = default;
  ColumnValues(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
  }

  // The value stored under `name`, or nullptr.
  const std::string* find(std::string_view name) const {
    auto it = lower(name);
    return (it != entries_.end() && it->first == name) ? &it->second : nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Stores `value` under `name`, replacing an earlier value.
  void set(std::string_view name, std::string value) {
    auto it = lower(name);
    if (it != entries_.end() && it->first == name) {
      it->second = std::move(value);
      return;
    }
    entries_.emplace(it, std::string(name), std::move(value));
  }
  bool erase(std::string_view name) {
    auto it = lower(name);
    if (it == entries_.end() || it->first != name) return false;
    entries_.erase(it);
    return true;
  }
  void reserve(std::size_t n) { entries_.reserve(n); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in ascending name order.
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const ColumnValues&, const ColumnValues&) = default;

 private:
  std::vector<Entry>::iterator lower(std::string_view name) {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return e.first < n; });
  }
  std::vector<Entry>::const_iterator lower(std::string_view name) const {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return e.first < n; });
  }
  std::vector<Entry> entries_;
};

}  // namespace orvane::database
