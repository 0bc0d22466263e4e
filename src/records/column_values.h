// The extra column values of one record: a small map from column name to text,
// packed into one heap block (records hold a handful of entries and there are
// millions of records, so a map or a vector of string pairs per record would
// cost several allocations and hundreds of bytes each). Entries are kept in
// ascending name order; a record without entries holds no block at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace orvane::records {

class ColumnValues {
 public:
  using EntryView = std::pair<std::string_view, std::string_view>;

  ColumnValues() = default;
  ColumnValues(std::initializer_list<EntryView> entries) { assign(entries); }
  ColumnValues(const ColumnValues& other);
  ColumnValues(ColumnValues&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ColumnValues& operator=(const ColumnValues& other);
  ColumnValues& operator=(ColumnValues&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~ColumnValues() { release(); }

  // The value stored under `name`, or none. The view lives until the next
  // change of this map.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // Stores `value` under `name`, replacing an earlier value.
  void set(std::string_view name, std::string_view value);
  bool erase(std::string_view name);
  // Replaces every entry with `entries`; a later entry of a name replaces an
  // earlier one. One allocation for the lot.
  void assign(std::span<const EntryView> entries);
  void assign(std::initializer_list<EntryView> entries) {
    assign(std::span<const EntryView>(entries.begin(), entries.size()));
  }

  std::size_t size() const;
  bool empty() const { return block_ == nullptr; }
  // Calls f(name, value) for every entry in ascending name order.
  template <class F>
  void for_each(F&& f) const {
    if (!block_) return;
    const char* p = block_ + kHeader;
    const char* end = block_ + block_bytes();
    while (p < end) {
      auto e = read_entry(p);
      f(e.name, e.value);
      p = e.next;
    }
  }

  friend bool operator==(const ColumnValues& a, const ColumnValues& b);

 private:
  // Block layout: u32 total bytes, then per entry u32 name length, u32 value
  // length, the name's bytes and the value's bytes.
  static constexpr std::size_t kHeader = 4;
  struct Entry {
    std::string_view name, value;
    const char* next;
  };
  static Entry read_entry(const char* p) {
    std::uint32_t n = 0, v = 0;
    __builtin_memcpy(&n, p, 4);
    __builtin_memcpy(&v, p + 4, 4);
    return {{p + 8, n}, {p + 8 + n, v}, p + 8 + n + v};
  }
  std::uint32_t block_bytes() const {
    std::uint32_t b = 0;
    __builtin_memcpy(&b, block_, 4);
    return b;
  }
  void release();

  char* block_ = nullptr;
};

}  // namespace orvane::records
